// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

// A count that starts again at midnight (the station's local day): the readings stored today.
// It also starts with the program, so a count begun after midnight says since when.
class DailyTally
{
public:
    explicit DailyTally(QDateTime started = QDateTime::currentDateTime())
        : m_started(std::move(started))
    { }

    void add(qint64 count, const QDateTime &now)
    {
        if (now.date() != m_day) {
            m_day = now.date();
            m_count = 0;
        }
        m_count += count;
        m_lastAt = now;
    }
    qint64 count(QDate today) const { return today == m_day ? m_count : 0; }
    QDateTime lastAt() const { return m_lastAt; }
    // "1234", or "1234 (с 14:02)" when the program started today.
    QString text(const QDateTime &now) const
    {
        const QString counted = QString::number(count(now.date()));
        if (m_started.date() != now.date())
            return counted;
        return counted
            + QStringLiteral(" (с %1)").arg(m_started.time().toString(QStringLiteral("HH:mm")));
    }

private:
    QDateTime m_started;
    QDate m_day;
    qint64 m_count = 0;
    QDateTime m_lastAt;
};
