// SPDX-License-Identifier: MIT
#pragma once

class QApplication;

// Name and version of the program; needs no application object yet.
void setUpApplicationNames();
// Icon behaviour and font substitutes of the application, before any window exists.
void setUpApplication(QApplication &app);
