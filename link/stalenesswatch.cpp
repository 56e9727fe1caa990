// SPDX-License-Identifier: MIT
#include "stalenesswatch.h"

#include <algorithm>
#include <vector>

void StalenessWatch::start(qint64 nowMs)
{
    m_lastMs = nowMs;
    m_anyLine = false;
    m_intervals.clear();
}

void StalenessWatch::lineCompleted(qint64 nowMs)
{
    if (m_anyLine) {
        m_intervals.push_back(nowMs - m_lastMs);
        if (m_intervals.size() > kIntervalsKept)
            m_intervals.pop_front();
    }
    m_anyLine = true;
    m_lastMs = nowMs;
}

qint64 StalenessWatch::thresholdMs() const
{
    if (m_intervals.empty())
        return m_leastSilenceMs;
    std::vector<qint64> sorted(m_intervals.begin(), m_intervals.end());
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
    const qint64 median = sorted[sorted.size() / 2];
    return std::max(m_leastSilenceMs, kIntervalsOfSilence * median);
}
