// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A reading field as a number: the meter writes a decimal point, a comma is taken as one too.
// NaN for a field that is no number, and for one too large for a float (no temperature).
// Where the field is a number and decimals is given, it receives the digits after the decimal
// mark, so that the number can be printed as the meter writes it.
double readingNumber(const QString &field, int *decimals = nullptr);
