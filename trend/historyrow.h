// SPDX-License-Identifier: MIT
#pragma once

#include "trendring.h"

#include <QList>
#include <QMetaType>
#include <QStringList>

#include <array>
#include <cmath>
#include <limits>

// One second (or, once aged, one minute) of the five channels as the history file keeps it:
// the time of its last reading and, per channel, the least and greatest number and the last
// reading's number. NaN where the channel had no number.
struct HistoryRow
{
    using Values = std::array<double, kTrendChannels>;
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

    qint64 timeMs = 0;
    Values min { kNone, kNone, kNone, kNone, kNone };
    Values max { kNone, kNone, kNone, kNone, kNone };
    Values last { kNone, kNone, kNone, kNone, kNone };

    // A row of one line: its fields as numbers, as the readings panel shows them.
    static HistoryRow ofLine(qint64 timeMs, const QStringList &values);
    // Takes in a row of the same second or minute: ranges widen, the later one's last values win.
    void merge(const HistoryRow &other);
};

using HistoryRows = QList<HistoryRow>;

Q_DECLARE_METATYPE(HistoryRow)
Q_DECLARE_METATYPE(HistoryRows)
