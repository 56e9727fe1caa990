// SPDX-License-Identifier: MIT
#pragma once

#include "historyrow.h"

#include <QString>
#include <QtGlobal>

class TrendRing;

// Writes the ring's readings from fromMs to toMs (inclusive) to a CSV file. The file appears
// whole or not at all; on failure returns false and, if error is given, a sentence for the
// operator.
bool saveTrendCsv(const QString &path, const TrendRing &ring, qint64 fromMs, qint64 toMs,
    QString *error = nullptr);
// The same from the history file's rows: their last values, one row each.
bool saveTrendCsv(const QString &path, const HistoryRows &rows, QString *error = nullptr);
