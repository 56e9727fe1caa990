// SPDX-License-Identifier: MIT
#pragma once

#include <QDate>

// A count that starts again at midnight (the station's local day): the readings stored today.
class DailyTally
{
public:
    void add(qint64 count, QDate today)
    {
        if (today != m_day) {
            m_day = today;
            m_count = 0;
        }
        m_count += count;
    }
    qint64 count(QDate today) const { return today == m_day ? m_count : 0; }

private:
    QDate m_day;
    qint64 m_count = 0;
};
