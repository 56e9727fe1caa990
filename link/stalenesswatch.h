// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <deque>

// Tells a live meter from a silent one. The readings are stale when no line has completed for
// longer than max(5 s, 5 × the median interval of the last 20 lines): a meter that sends once
// a minute is not stale after 6 s, one that sends ten lines a second is after 5 s. Times are
// milliseconds of a steady clock the caller reads; the 5 s is a timing of the link's.
class StalenessWatch
{
public:
    explicit StalenessWatch(qint64 leastSilenceMs = 5000)
        : m_leastSilenceMs(leastSilenceMs)
    { }
    void setLeastSilenceMs(qint64 ms) { m_leastSilenceMs = ms; }

    static constexpr int kIntervalsKept = 20;
    static constexpr int kIntervalsOfSilence = 5;

    // A link begins: the silence counts from here.
    void start(qint64 nowMs);
    void lineCompleted(qint64 nowMs);

    qint64 thresholdMs() const;
    bool isStale(qint64 nowMs) const { return silenceMs(nowMs) > thresholdMs(); }
    qint64 silenceMs(qint64 nowMs) const { return nowMs - m_lastMs; }

private:
    qint64 m_leastSilenceMs;
    qint64 m_lastMs = 0;
    bool m_anyLine = false;
    std::deque<qint64> m_intervals;
};
