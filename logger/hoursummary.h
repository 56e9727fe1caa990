// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>

class LinkController;

// The logger's sign of life in its log: every period (an hour), and when asked (SIGUSR1), one
// line with the readings committed in the last period and what waits in the outbox.
class HourSummary : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kHourMs = 3'600'000;
    // Milliseconds on a clock that never jumps; tests give their own.
    using Clock = std::function<qint64()>;

    HourSummary(const LinkController &link, std::function<void(const QString &suffix)> log,
        qint64 periodMs = kHourMs, Clock clock = {}, QObject *parent = nullptr);

    // Writes the line now.
    void tell();
    // Readings committed within the last period.
    qint64 storedInPeriod();

private:
    void add(qint64 count);
    void forgetOlder(qint64 now);

    const LinkController &m_link;
    std::function<void(const QString &)> m_log;
    qint64 m_periodMs;
    qint64 m_bucketMs; // a second of an hour
    Clock m_clock;
    QTimer m_timer;
    // Readings committed, by the bucket of time they were committed in: at most 3600 buckets.
    std::deque<std::pair<qint64, qint64>> m_buckets;
};
