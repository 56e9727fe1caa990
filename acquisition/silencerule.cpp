// SPDX-License-Identifier: MIT
#include "silencerule.h"

#include <algorithm>

// The next line after a reset records no interval; it only becomes the point the following gap is
// measured from.
void SilenceRule::reset()
{
    m_anyLine = false;
    m_next = 0;
    m_count = 0;
}

void SilenceRule::lineAt(qint64 timeMs)
{
    if (m_anyLine) {
        // Each later line stores its gap in the ring, overwriting the oldest once 20 are kept.
        m_intervals[std::size_t(m_next)] = timeMs - m_lastMs;
        m_next = (m_next + 1) % kIntervalsKept;
        m_count = std::min(m_count + 1, kIntervalsKept);
    }
    m_anyLine = true;
    m_lastMs = timeMs;
}

qint64 SilenceRule::thresholdMs() const
{
    if (m_count == 0)
        return m_leastSilenceMs;
    std::array<qint64, kIntervalsKept> sorted = m_intervals;
    const auto middle = sorted.begin() + m_count / 2;
    // Only the filled slots take part. For example, gaps of 1000, 200 and 400 give a median of
    // 400, so the threshold is max(5000, 2000) = 5000.
    std::nth_element(sorted.begin(), middle, sorted.begin() + m_count);
    return std::max(m_leastSilenceMs, kIntervalsOfSilence * *middle);
}
