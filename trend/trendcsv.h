// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

class TrendRing;

// Writes the ring's readings from fromMs to toMs (inclusive) to a CSV file. The file appears
// whole or not at all; on failure returns false and, if error is given, a sentence for the
// operator.
bool saveTrendCsv(const QString &path, const TrendRing &ring, qint64 fromMs, qint64 toMs,
    QString *error = nullptr);
