// SPDX-License-Identifier: MIT
#include "hoursummary.h"

#include <linkcontroller.h>
#include <linktexts.h>

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <memory>

// The clock is shared through a pointer so that every copy of it reads the same start; readings
// are then timed from construction.
HourSummary::HourSummary(const LinkController &link, std::function<void(const QString &suffix)> log,
    qint64 periodMs, Clock clock, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_log(std::move(log))
    , m_periodMs(periodMs)
    , m_bucketMs(std::max<qint64>(1, periodMs / 3600))
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        auto steady = std::make_shared<QElapsedTimer>();
        steady->start();
        m_clock = [steady] { return steady->elapsed(); };
    }
    // Each commit counts as many readings as the list it carries, so an empty list adds a zero to
    // the current bucket.
    connect(&link, &LinkController::readingsCommitted, this,
        [this](const QStringList &t1) { add(t1.size()); });
    // QTimer takes an int of milliseconds, so a longer period is cut to the largest int.
    m_timer.setInterval(int(std::min<qint64>(periodMs, std::numeric_limits<int>::max())));
    connect(&m_timer, &QTimer::timeout, this, &HourSummary::tell);
    m_timer.start();
}

void HourSummary::tell()
{
    m_log(LinkTexts::hourSummary(storedInPeriod(), m_link.backlog()));
}

qint64 HourSummary::storedInPeriod()
{
    // Expired buckets go first, so the sum covers only the window that ends at this call.
    forgetOlder(m_clock());
    qint64 stored = 0;
    for (const auto &[bucket, count] : m_buckets)
        stored += count;
    return stored;
}

void HourSummary::add(qint64 count)
{
    const qint64 now = m_clock();
    const qint64 bucket = now / m_bucketMs;
    // Times never go back, so a new bucket is only ever the current last one or a later one.
    if (!m_buckets.empty() && m_buckets.back().first == bucket)
        m_buckets.back().second += count;
    else
        m_buckets.emplace_back(bucket, count);
    forgetOlder(now);
}

void HourSummary::forgetOlder(qint64 now)
{
    // A bucket is dropped once its end is no later than the window's start. With a 3,600,000 ms
    // period (1000 ms buckets) at now 3,700,500, the start is 100,500: bucket 99 ends at 100,000
    // and goes; bucket 100 ends at 101,000 and stays.
    while (!m_buckets.empty() && (m_buckets.front().first + 1) * m_bucketMs <= now - m_periodMs)
        m_buckets.pop_front();
}
