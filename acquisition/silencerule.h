// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <array>

// How long a meter may stay silent before its readings are no longer current: longer than
// max(5 s, 5 × the median interval of its last 20 lines). A meter that sends once a minute is
// not silent after 6 s, one that sends ten lines a second is after 5 s. The one rule for the
// stale-data display and for the breaks in the trend's lines, so the two never disagree.
// Times are milliseconds of whatever clock the caller reads, in order.
class SilenceRule
{
public:
    static constexpr qint64 kLeastSilenceMs = 5000;
    static constexpr int kIntervalsKept = 20;
    static constexpr int kIntervalsOfSilence = 5;

    explicit SilenceRule(qint64 leastSilenceMs = kLeastSilenceMs)
        : m_leastSilenceMs(leastSilenceMs)
    { }
    void setLeastSilenceMs(qint64 ms) { m_leastSilenceMs = ms; }
    qint64 leastSilenceMs() const { return m_leastSilenceMs; }

    // Forgets the lines so far: the next line starts a new pace.
    void reset();
    void lineAt(qint64 timeMs);

    qint64 thresholdMs() const;
    // Whether a silence this long (between two lines, or since the last one) is too long.
    bool tooLong(qint64 silenceMs) const
    {
        // Cheap for the common case: nothing up to the least silence is ever too long.
        return silenceMs > m_leastSilenceMs && silenceMs > thresholdMs();
    }

private:
    qint64 m_leastSilenceMs;
    qint64 m_lastMs = 0;
    bool m_anyLine = false;
    std::array<qint64, kIntervalsKept> m_intervals {}; // a ring: the newest at m_next - 1
    int m_next = 0;
    int m_count = 0;
};
