// SPDX-License-Identifier: MIT
#include "historyworker.h"

#include "trendcsv.h"

#include <QDateTime>
#include <QTimer>

HistoryWorker::HistoryWorker(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_flushTimer(new QTimer(this))
    , m_agingTimer(new QTimer(this))
{
    // The registration lets HistoryRows travel through queued signal connections across threads.
    qRegisterMetaType<HistoryRows>();
    connect(m_flushTimer, &QTimer::timeout, this, &HistoryWorker::flush);
    connect(m_agingTimer, &QTimer::timeout, this, &HistoryWorker::ageFile);
}

HistoryWorker::~HistoryWorker() = default;

void HistoryWorker::useFile(const QString &path, HistoryPeriods periods)
{
    m_file = std::make_unique<HistoryFile>(path, periods);
    m_failed = false;
    // This restarts both timers now that a file exists, using the timings set earlier.
    setTimings(m_timings);
    // The file is aged once immediately instead of waiting a full aging period.
    ageFile();
}

void HistoryWorker::setTimings(const HistoryTimings &timings)
{
    m_timings = timings;
    if (!m_file)
        return;
    m_flushTimer->start(timings.flushMs);
    m_agingTimer->start(timings.agingMs);
}

void HistoryWorker::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void HistoryWorker::add(qint64 timeMs, const QStringList &values)
{
    const HistoryRow row = HistoryRow::ofLine(timeMs, values);
    // Lines from the same second fold into one row, the same merge write would do in the file.
    if (!m_waiting.empty() && m_waiting.back().timeMs / 1000 == timeMs / 1000)
        m_waiting.back().merge(row);
    else
        m_waiting.push_back(row);
    // This bounds memory while the file keeps failing: the oldest rows are dropped and the newest
    // kMostWaiting are kept.
    if (m_waiting.size() > kMostWaiting)
        m_waiting.erase(m_waiting.begin(), m_waiting.end() - kMostWaiting);
}

void HistoryWorker::read(qint64 fromMs, qint64 toMs)
{
    // Flushing first puts the waiting rows into the file. If the file cannot be read, the waiting
    // rows in the range are sent instead, so the trend still shows the recent seconds.
    flush();
    HistoryRows rows;
    if (fileReady()) {
        if (m_file->read(fromMs, toMs, &rows)) {
            emit rowsRead(rows);
            return;
        }
        fileFailed();
    }
    emit rowsRead(waitingRows(fromMs, toMs));
}

void HistoryWorker::saveCsv(const QString &csvPath, qint64 fromMs, qint64 toMs)
{
    flush();
    HistoryRows rows;
    if (!fileReady() || !m_file->read(fromMs, toMs, &rows)) {
        // The check on m_failed keeps a read skipped during the retry pause from restarting that
        // pause through fileFailed.
        if (m_file && !m_failed)
            fileFailed();
        emit csvSaved(csvPath,
            QStringLiteral("Файл истории %1 не читается: %2. Сохраните CSV из графика позже.")
                .arg(m_file ? m_file->path() : QString(), m_file ? m_file->error() : QString()));
        return;
    }
    QString error;
    saveTrendCsv(csvPath, rows, &error);
    emit csvSaved(csvPath, error);
}

void HistoryWorker::finish()
{
    m_flushTimer->stop();
    m_agingTimer->stop();
    if (m_file && m_failed)
        m_sinceFailure.invalidate(); // one last try: the run's last seconds
    flush();
    if (m_file)
        m_file->close();
}

void HistoryWorker::flush()
{
    if (m_waiting.empty() || !fileReady())
        return;
    if (m_file->write(m_waiting)) {
        m_waiting.clear();
        fileWorked();
    } else {
        fileFailed();
    }
}

void HistoryWorker::ageFile()
{
    if (!fileReady())
        return;
    if (m_file->age(m_clock()))
        fileWorked();
    else
        fileFailed();
}

// A file that failed is left alone until the retry pause is over.
bool HistoryWorker::fileReady()
{
    if (!m_file)
        return false;
    // Nothing is tried within retryMs of the last failure. The first failed open starts that pause
    // through fileFailed.
    if (m_failed && m_sinceFailure.isValid() && !m_sinceFailure.hasExpired(m_timings.retryMs))
        return false;
    if (m_file->isOpen())
        return true;
    if (!m_file->open()) {
        fileFailed();
        return false;
    }
    if (!m_file->setAsidePath().isEmpty())
        emit setAside(m_file->path(), m_file->setAsidePath());
    return true;
}

void HistoryWorker::fileFailed()
{
    // The pause restarts on every failure, but unavailable is emitted only once per outage. The
    // minutes are rounded down with a floor of 1, so a retryMs of 90000 gives 1.
    m_sinceFailure.start();
    if (m_failed)
        return;
    m_failed = true;
    emit unavailable(m_file->path(), m_file->error(), std::max(1, m_timings.retryMs / 60000));
}

void HistoryWorker::fileWorked()
{
    if (!m_failed)
        return;
    m_failed = false;
    emit availableAgain(m_file->path());
}

HistoryRows HistoryWorker::waitingRows(qint64 fromMs, qint64 toMs) const
{
    HistoryRows rows;
    for (const HistoryRow &row : m_waiting) {
        if (row.timeMs >= fromMs && row.timeMs <= toMs)
            rows.append(row);
    }
    return rows;
}
