// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

// Gives each completed line its time: the local time it completed, and at least 1 ms more
// than the line before, so no two readings share a time and "Delete Cir" removes exactly
// one row. The comparison runs on UTC milliseconds, so a change to or from summer time
// does not hold the stamps back; a clock set back by more than a second is followed.
class ReadingClock
{
public:
    static constexpr qint64 kFollowBackwardMs = 1000;

    QDateTime stamp(const QDateTime &now);

private:
    qint64 m_lastMs = 0;
};
