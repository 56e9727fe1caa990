// SPDX-License-Identifier: MIT
#pragma once

#include "trendring.h"

#include <QString>
#include <QStringList>

#include <array>

// The trend's numbers as the main window shows them: the meter's own text for its newest
// value, other numbers with the decimals the meter writes for that channel.
namespace TrendTexts {

// One decimal where the meter's habit is not known yet (T1 read from the database).
constexpr int kDefaultDecimals = 1;

QString number(double value, int decimals);
// The legend entry of one channel: "T1  -4.0" over "мин -5.2  макс 1.0".
QString legendEntry(int channel, const TrendSummary &summary);
// The crosshair's lines at one column: the time it ends, then each shown channel's last
// number in it.
QStringList hoverLines(
    const TrendSlice &slice, int column, const std::array<bool, kTrendChannels> &shown);

} // namespace TrendTexts
