// SPDX-License-Identifier: MIT
#include "trendring.h"

#include "historyrow.h"
#include "readingnumber.h"

#include <algorithm>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// Widening a range that may still be empty (NaN) by a number; plain comparisons, since
// std::fmin is an out-of-line call and this runs for every bucket of a day at each redraw.
template <typename T> T lowerOf(T current, T number)
{
    return number < current || std::isnan(current) ? number : current;
}

template <typename T> T higherOf(T current, T number)
{
    return number > current || std::isnan(current) ? number : current;
}

} // namespace

// Buckets whose last reading lies within [fromMs, toMs], oldest first, with that time.
template <typename Visitor>
void TrendRing::visit(qint64 fromMs, qint64 toMs, Visitor &&visitor) const
{
    if (isEmpty() || toMs < fromMs)
        return;
    const qint64 first = std::max(floorDiv(fromMs, 1000), m_newestSecond - kSeconds + 1);
    const qint64 last = std::min(floorDiv(toMs, 1000), m_newestSecond);
    for (qint64 second = first; second <= last; ++second) {
        const Bucket *bucket = bucketAt(second);
        if (!bucket)
            continue;
        const qint64 timeMs = second * 1000 + bucket->lastMsec;
        if (timeMs >= fromMs && timeMs <= toMs)
            visitor(*bucket, timeMs);
    }
}

void TrendRing::append(qint64 msecsSinceEpoch, const QStringList &values)
{
    const qint64 second = floorDiv(msecsSinceEpoch, 1000);
    // A reading a whole day older than the newest means the clock was set back: what the
    // window shows is "now", so start again from here rather than drop everything new.
    if (!isEmpty() && second <= m_newestSecond - kSeconds)
        clear();
    m_newestSecond = std::max(m_newestSecond, second);
    Bucket &bucket = slotOf(second);
    if (bucket.second != second || bucket.history || bucket.fromFile)
        start(bucket, second, false);
    ++bucket.count;
    bucket.lastMsec = quint16(msecsSinceEpoch - second * 1000);
    m_newestOwnMs = std::max(m_newestOwnMs, msecsSinceEpoch);
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        const QString field = values.value(channel);
        const double number = readingNumber(field, &m_decimals[channel]);
        bucket.last[channel] = number;
        widen(bucket, channel, number);
        if (msecsSinceEpoch == m_newestOwnMs)
            m_newestTexts[channel] = field;
    }
}

void TrendRing::addT1History(const QList<QPair<qint64, double>> &points)
{
    for (const auto &[msecsSinceEpoch, value] : points) {
        const qint64 second = floorDiv(msecsSinceEpoch, 1000);
        if (!isEmpty() && second <= m_newestSecond - kSeconds)
            continue;
        m_newestSecond = std::max(m_newestSecond, second);
        Bucket &bucket = slotOf(second);
        if (bucket.second == second && !bucket.history)
            continue;
        if (bucket.second != second)
            start(bucket, second, true);
        const auto msec = quint16(msecsSinceEpoch - second * 1000);
        const double number = std::isfinite(value) ? value : kNaN;
        // Database rows come in any order: the bucket's last value is its latest row's.
        if (bucket.count == 0 || msec >= bucket.lastMsec) {
            bucket.lastMsec = msec;
            bucket.last[0] = number;
        }
        widen(bucket, 0, number);
        ++bucket.count;
    }
}

void TrendRing::addFileRows(const QList<HistoryRow> &rows)
{
    for (const HistoryRow &row : rows) {
        const qint64 second = floorDiv(row.timeMs, 1000);
        if (!isEmpty() && second <= m_newestSecond - kSeconds)
            continue;
        m_newestSecond = std::max(m_newestSecond, second);
        Bucket &bucket = slotOf(second);
        if (bucket.second == second && !bucket.history && !bucket.fromFile)
            continue;
        start(bucket, second, false);
        bucket.fromFile = true;
        bucket.count = 1;
        bucket.lastMsec = quint16(row.timeMs - second * 1000);
        for (int channel = 0; channel < kTrendChannels; ++channel) {
            bucket.last[channel] = row.last[channel];
            widen(bucket, channel, row.min[channel]);
            widen(bucket, channel, row.max[channel]);
        }
    }
}

void TrendRing::markTableCleared(qint64 msecsSinceEpoch)
{
    for (Bucket &bucket : m_buckets) {
        if (bucket.history)
            bucket.second = kNoSecond;
    }
    m_clearMarks.push_back(msecsSinceEpoch);
    const qint64 oldestKept = msecsSinceEpoch - kSeconds * 1000;
    std::erase_if(m_clearMarks, [oldestKept](qint64 mark) { return mark < oldestKept; });
}

void TrendRing::clear()
{
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_newestSecond = kNoSecond;
    m_newestOwnMs = std::numeric_limits<qint64>::min();
    m_clearMarks.clear();
}

// Where to start reading the meter's pace for a span: far enough back for the rule's last
// intervals before the span's first reading.
qint64 TrendRing::paceFromMs(qint64 fromMs) const
{
    const qint64 oldest = m_newestSecond - kSeconds + 1;
    qint64 second = std::min(floorDiv(fromMs, 1000), m_newestSecond);
    for (int found = 0; second > oldest && found <= SilenceRule::kIntervalsKept; --second)
        found += bucketAt(second) ? 1 : 0;
    return second * 1000;
}

TrendSlice TrendRing::slice(qint64 fromMs, qint64 toMs, int columnCount) const
{
    TrendSlice result;
    result.fromMs = fromMs;
    result.toMs = toMs;
    columnCount = std::max(columnCount, 0);
    for (auto &columns : result.columns)
        columns.resize(columnCount);
    if (isEmpty() || toMs < fromMs)
        return result;

    // The pace and each channel's last number before the span, for the first breaks in it.
    SilenceRule pace(m_leastSilenceMs);
    constexpr qint64 kNever = std::numeric_limits<qint64>::min();
    std::array<qint64, kTrendChannels> lastNumberMs;
    lastNumberMs.fill(kNever);
    // The table's rows and the run's own readings each have their pace: where one gives way
    // to the other the pace starts again, as the stale-data display's does when a link starts.
    bool historyBefore = false;
    const auto follow = [&](const Bucket &bucket, qint64 timeMs, auto &&atNumber) {
        if (bucket.history != historyBefore)
            pace.reset();
        historyBefore = bucket.history;
        for (int channel = 0; channel < kTrendChannels; ++channel) {
            if (std::isnan(bucket.min[channel]) || (bucket.history && channel > 0))
                continue;
            if (lastNumberMs[channel] != kNever)
                atNumber(channel, pace.tooLong(timeMs - lastNumberMs[channel]));
            lastNumberMs[channel] = timeMs;
        }
        pace.lineAt(timeMs);
    };
    visit(paceFromMs(fromMs), fromMs - 1,
        [&](const Bucket &bucket, qint64 timeMs) { follow(bucket, timeMs, [](int, bool) {}); });

    const qint64 spanMs = toMs - fromMs + 1;
    std::array<qint64, kTrendChannels> lastTimeMs;
    lastTimeMs.fill(kNever);
    visit(fromMs, toMs, [&](const Bucket &bucket, qint64 timeMs) {
        const qint64 column = columnCount > 0 ? (timeMs - fromMs) * columnCount / spanMs : -1;
        follow(bucket, timeMs, [&](int channel, bool tooLong) {
            // A break within one column cannot show; between columns it must.
            if (tooLong && column >= 0 && !result.columns[channel][column].hasNumber())
                result.columns[channel][column].breakBefore = true;
        });
        for (int channel = 0; channel < kTrendChannels; ++channel) {
            if (bucket.history && channel > 0)
                continue;
            TrendSummary &summary = result.summary[channel];
            summary.last = bucket.last[channel];
            lastTimeMs[channel] = timeMs;
            const float low = bucket.min[channel];
            const float high = bucket.max[channel];
            if (!std::isnan(low)) {
                summary.min = lowerOf(summary.min, double(low));
                summary.max = higherOf(summary.max, double(high));
            }
            if (column < 0)
                continue;
            TrendColumn &cell = result.columns[channel][column];
            if (std::isnan(low)) {
                cell.gap = true;
            } else {
                cell.min = lowerOf(cell.min, low);
                cell.max = higherOf(cell.max, high);
                // A second that ended on a non-number still had this number last.
                cell.last = std::isnan(bucket.last[channel]) ? high : float(bucket.last[channel]);
            }
        }
    });
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        TrendSummary &summary = result.summary[channel];
        summary.decimals = m_decimals[channel];
        if (lastTimeMs[channel] == m_newestOwnMs)
            summary.lastText = m_newestTexts[channel];
    }
    for (qint64 mark : m_clearMarks) {
        if (mark >= fromMs && mark <= toMs)
            result.clearMarks.push_back(mark);
    }
    return result;
}

void TrendRing::forEachRow(
    qint64 fromMs, qint64 toMs, const std::function<void(const TrendRow &)> &visitRow) const
{
    visit(fromMs, toMs, [&](const Bucket &bucket, qint64 timeMs) {
        TrendRow row;
        row.timeMs = timeMs;
        row.values = bucket.last;
        visitRow(row);
    });
}

qsizetype TrendRing::bucketCount() const
{
    qsizetype count = 0;
    if (!isEmpty()) {
        for (qint64 second = m_newestSecond - kSeconds + 1; second <= m_newestSecond; ++second)
            count += bucketAt(second) ? 1 : 0;
    }
    return count;
}

qsizetype TrendRing::memoryBytes() const
{
    return qsizetype(sizeof(*this) + m_buckets.capacity() * sizeof(Bucket));
}

TrendRing::Bucket &TrendRing::slotOf(qint64 second)
{
    if (m_buckets.empty())
        m_buckets.resize(kSeconds);
    return m_buckets[std::size_t(second - floorDiv(second, kSeconds) * kSeconds)];
}

// The bucket of a second within the last 24 h, or null when that second had no reading.
const TrendRing::Bucket *TrendRing::bucketAt(qint64 second) const
{
    if (m_buckets.empty())
        return nullptr;
    const Bucket &bucket = m_buckets[std::size_t(second - floorDiv(second, kSeconds) * kSeconds)];
    return bucket.second == second && bucket.count > 0 ? &bucket : nullptr;
}

void TrendRing::start(Bucket &bucket, qint64 second, bool history)
{
    bucket.second = second;
    bucket.count = 0;
    bucket.lastMsec = 0;
    bucket.history = history;
    bucket.fromFile = false;
    bucket.min.fill(std::numeric_limits<float>::quiet_NaN());
    bucket.max.fill(std::numeric_limits<float>::quiet_NaN());
    bucket.last.fill(kNaN);
}

void TrendRing::widen(Bucket &bucket, int channel, double value)
{
    if (std::isnan(value))
        return;
    const auto number = float(value);
    bucket.min[channel] = lowerOf(bucket.min[channel], number);
    bucket.max[channel] = higherOf(bucket.max[channel], number);
}
