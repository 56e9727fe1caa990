// SPDX-License-Identifier: MIT
#include "historyrow.h"

#include "readingnumber.h"

#include <algorithm>

HistoryRow HistoryRow::ofLine(qint64 timeMs, const QStringList &values)
{
    HistoryRow row;
    row.timeMs = timeMs;
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        const double number = readingNumber(values.value(channel));
        row.min[channel] = number;
        row.max[channel] = number;
        row.last[channel] = number;
    }
    return row;
}

void HistoryRow::merge(const HistoryRow &other)
{
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        // Comparisons with NaN are false, so a NaN from other never replaces a number. A NaN on
        // this side takes whatever other holds.
        if (std::isnan(min[channel]) || other.min[channel] < min[channel])
            min[channel] = other.min[channel];
        if (std::isnan(max[channel]) || other.max[channel] > max[channel])
            max[channel] = other.max[channel];
    }
    // Ties go to other, so rows merged in time order keep the last one seen.
    if (other.timeMs >= timeMs) {
        timeMs = other.timeMs;
        last = other.last;
    }
}
