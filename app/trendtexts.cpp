// SPDX-License-Identifier: MIT
#include "trendtexts.h"

#include <pirolan/controltext.h>

#include <QDateTime>

#include <cmath>

namespace {

// The value the line shows at a column: the column's last number, or where the line only
// passes through it between two readings, the reading before. NaN where the line is broken
// or has not begun or has ended.
double valueAt(const std::vector<TrendColumn> &columns, int column)
{
    if (columns[column].hasNumber())
        return columns[column].last;
    int before = column - 1;
    while (before >= 0 && !columns[before].hasNumber() && !columns[before].gap)
        --before;
    std::size_t after = std::size_t(column) + 1;
    while (after < columns.size() && !columns[after].hasNumber() && !columns[after].gap)
        ++after;
    if (before < 0 || !columns[before].hasNumber() || after >= columns.size()
        || !columns[after].hasNumber() || columns[after].breakBefore || columns[column].gap)
        return std::nan("");
    return columns[before].last;
}

} // namespace

namespace TrendTexts {

QString number(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("—");
    QString text = QString::number(value, 'f', decimals >= 0 ? decimals : kDefaultDecimals);
    // -0.04 at one decimal is "0.0", not "-0.0".
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0)
        text.remove(0, 1);
    return text;
}

QString legendEntry(int channel, const TrendSummary &summary)
{
    const QString last = summary.lastText.isEmpty() ? number(summary.last, summary.decimals)
                                                    : escapedControls(summary.lastText);
    return QStringLiteral("T%1  %2\nмин %3  макс %4")
        .arg(channel + 1)
        .arg(last, number(summary.min, summary.decimals), number(summary.max, summary.decimals));
}

QStringList hoverLines(
    const TrendSlice &slice, int column, const std::array<bool, kTrendChannels> &shown)
{
    const qsizetype columns = slice.columns[0].size();
    if (column < 0 || column >= columns)
        return {};
    // The column's end: its values are its last ones.
    const qint64 spanMs = slice.toMs - slice.fromMs + 1;
    const qint64 timeMs = slice.fromMs + (column + 1) * spanMs / columns - 1;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(timeMs);
    const bool oneDay = QDateTime::fromMSecsSinceEpoch(slice.fromMs).date()
        == QDateTime::fromMSecsSinceEpoch(slice.toMs).date();
    QStringList lines { time.toString(
        oneDay ? QStringLiteral("HH:mm:ss") : QStringLiteral("dd.MM HH:mm:ss")) };
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        if (shown[channel])
            lines << QStringLiteral("T%1  %2")
                         .arg(channel + 1)
                         .arg(number(valueAt(slice.columns[channel], column),
                             slice.summary[channel].decimals));
    }
    return lines;
}

} // namespace TrendTexts
