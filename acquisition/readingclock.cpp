// SPDX-License-Identifier: MIT
#include "readingclock.h"

QDateTime ReadingClock::stamp(const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // A repeated or slightly earlier time moves one millisecond on from the last stamp. With last
    // 5000, now 4990 gives 5001, and now 3900 gives 3900.
    if (nowMs > m_lastMs || m_lastMs - nowMs >= kFollowBackwardMs) {
        m_lastMs = nowMs;
        return now;
    }
    ++m_lastMs;
    return QDateTime::fromMSecsSinceEpoch(m_lastMs);
}
