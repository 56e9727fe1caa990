// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <initializer_list>

class QObject;

// Runs work on context's thread, from its event loop, whenever the process gets one of the
// signals. The handler only writes a byte to a socket pair; the event loop does the rest, so
// work may do anything. Set up once per signal and process.
void onProcessSignal(
    std::initializer_list<int> signalNumbers, QObject *context, std::function<void()> work);
