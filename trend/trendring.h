// SPDX-License-Identifier: MIT
#pragma once

#include "silencerule.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

constexpr int kTrendChannels = 5;

// One pixel column of one channel: the range of its numbers, or why it has none.
struct TrendColumn
{
    float min = std::numeric_limits<float>::quiet_NaN();
    float max = std::numeric_limits<float>::quiet_NaN();
    float last = std::numeric_limits<float>::quiet_NaN(); // the column's newest number
    // A reading fell in this column but gave the channel no number: the line breaks here
    // unless another reading in the same column did give one.
    bool gap = false;
    // The channel's first number in this column came after a silence too long for the meter's
    // pace (SilenceRule): the line is not joined to the column before.
    bool breakBefore = false;

    bool hasNumber() const { return !std::isnan(min); }
};

// One channel over a whole span, for the legend.
struct TrendSummary
{
    double last = std::numeric_limits<double>::quiet_NaN(); // NaN: the newest field was no number
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    // The meter's own text of the span's last field, when that is the newest reading of all.
    QString lastText;
    // Decimals the meter writes for this channel, as its newest number had them; -1: unknown.
    int decimals = -1;
};

// A span down-sampled to pixel columns: what the plot draws and the legend shows.
struct TrendSlice
{
    qint64 fromMs = 0;
    qint64 toMs = 0;
    std::array<std::vector<TrendColumn>, kTrendChannels> columns;
    std::array<TrendSummary, kTrendChannels> summary;
    std::vector<qint64> clearMarks; // when the database table was emptied, within the span
};

// One second of readings as a file row: its last reading's time and values.
struct TrendRow
{
    qint64 timeMs = 0;
    std::array<double, kTrendChannels> values {}; // NaN: not a number, or no such field
};

struct HistoryRow;

// The readings of the run for the trend window, in bounded memory: one bucket per second of
// wall time for the last 24 hours, each keeping per channel the min, max and last value. At a
// fast meter's 730 lines a second a bucket merges them all, so a spike of one reading still
// shows as its bucket's max. The buckets are one array indexed by the second modulo 24 h,
// allocated on first use; a newer second simply takes over the slot of the one a day older.
// The history file fills the seconds the run has no readings of, and T1 read from the
// database those the history file has nothing for. A channel's line breaks where the meter
// was silent, or sent that channel no number, for longer than its pace allows: the same rule
// as the stale-data display's, judged on the buckets' times.
// Used on the GUI thread only.
class TrendRing
{
public:
    static constexpr qint64 kSeconds = 24 * 60 * 60;

    // A line's fields as the readings panel shows them; a field that is not a number, and
    // a field the line lacks, leave a gap in that channel.
    void append(qint64 msecsSinceEpoch, const QStringList &values);
    // T1 rows from the database (time in ms since the epoch, value). They never replace
    // the run's own readings of the same second, and those older than 24 h before the
    // newest reading are dropped.
    void addT1History(const QList<QPair<qint64, double>> &points);
    // Seconds of all five channels from the history file: each fills a second the run has
    // no readings of, in place of T1 from the database; those older than 24 h before the
    // newest reading are dropped.
    void addFileRows(const QList<HistoryRow> &rows);
    // The database table was emptied at this time: its T1 rows leave the trend (the run's own
    // readings and the history file's stay) and the time is kept as a mark for 24 h.
    void markTableCleared(qint64 msecsSinceEpoch);
    void clear();
    // The silence that always breaks a line is at least this long; the meter's pace may make
    // it longer (SilenceRule).
    void setLeastSilenceMs(qint64 ms) { m_leastSilenceMs = ms; }

    bool isEmpty() const { return m_newestSecond == kNoSecond; }
    // Down-sampled to columnCount columns of equal time, from fromMs up to toMs inclusive.
    TrendSlice slice(qint64 fromMs, qint64 toMs, int columnCount) const;
    // Every second between the two times that has a reading, oldest first.
    void forEachRow(
        qint64 fromMs, qint64 toMs, const std::function<void(const TrendRow &)> &visitRow) const;

    qsizetype bucketCount() const;
    qsizetype memoryBytes() const;

private:
    static constexpr qint64 kNoSecond = std::numeric_limits<qint64>::min();

    struct Bucket
    {
        qint64 second = kNoSecond;
        qint32 count = 0;
        quint16 lastMsec = 0; // the last reading's milliseconds within the second
        bool history = false; // T1 from the database only: T2–T5 had no field here
        bool fromFile = false; // from the history file: the run has no reading of its own here
        std::array<float, kTrendChannels> min {};
        std::array<float, kTrendChannels> max {};
        std::array<double, kTrendChannels> last {};
    };

    Bucket &slotOf(qint64 second);
    const Bucket *bucketAt(qint64 second) const;
    static void start(Bucket &bucket, qint64 second, bool history);
    static void widen(Bucket &bucket, int channel, double value);
    // Calls visitor(bucket, timeMs); defined and used in the source file only.
    template <typename Visitor> void visit(qint64 fromMs, qint64 toMs, Visitor &&visitor) const;
    qint64 paceFromMs(qint64 fromMs) const;

    std::vector<Bucket> m_buckets;
    qint64 m_newestSecond = kNoSecond;
    qint64 m_newestOwnMs = std::numeric_limits<qint64>::min(); // the run's newest reading
    std::array<QString, kTrendChannels> m_newestTexts;
    std::array<int, kTrendChannels> m_decimals { -1, -1, -1, -1, -1 };
    std::vector<qint64> m_clearMarks;
    qint64 m_leastSilenceMs = SilenceRule::kLeastSilenceMs;
};
