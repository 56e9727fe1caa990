// SPDX-License-Identifier: MIT
#pragma once

#include "historyfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

// How often the history file is written to and aged, and how long a file that failed waits
// before it is tried again. Tests give short ones.
struct HistoryTimings
{
    int flushMs = 2000;
    int agingMs = 60 * 1000;
    int retryMs = 5 * 60 * 1000;
};

// Keeps the readings of every channel in the history file, on a thread of its own: a meter's
// hundreds of lines a second are merged in memory into one row per second and written every
// couple of seconds in one transaction, so the file never holds up the reader or the outbox.
// Every method is called on the worker's thread (queued calls); what it finds comes back as
// signals. A file that cannot be written is told once (unavailable) and left alone until the
// retry pause is over; meanwhile the last hour of seconds waits in memory.
class HistoryWorker : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    // Seconds kept in memory while the file cannot be written: the newest hour.
    static constexpr std::size_t kMostWaiting = 3600;

    explicit HistoryWorker(QObject *parent = nullptr);
    ~HistoryWorker() override;

    void useFile(const QString &path, HistoryPeriods periods = {});
    void setTimings(const HistoryTimings &timings);
    // The wall clock that aging goes by, ms since the epoch.
    void setClock(Clock clock);

    // A line's fields, as shown, received at timeMs.
    void add(qint64 timeMs, const QStringList &values);
    // Rows with their last reading in [fromMs, toMs], including those not yet written.
    void read(qint64 fromMs, qint64 toMs);
    // Writes those rows to a CSV file.
    void saveCsv(const QString &csvPath, qint64 fromMs, qint64 toMs);
    // Writes what waits and closes the file: the last call before the thread ends.
    void finish();

signals:
    void rowsRead(const HistoryRows &rows);
    // error is empty when the file was written.
    void csvSaved(const QString &csvPath, const QString &error);
    void unavailable(const QString &path, const QString &reason, int retryMinutes);
    void availableAgain(const QString &path);
    void setAside(const QString &path, const QString &asidePath);

private:
    void flush();
    void ageFile();
    bool fileReady();
    void fileFailed();
    void fileWorked();
    HistoryRows waitingRows(qint64 fromMs, qint64 toMs) const;

    std::unique_ptr<HistoryFile> m_file;
    std::vector<HistoryRow> m_waiting;
    HistoryTimings m_timings;
    Clock m_clock;
    QTimer *m_flushTimer = nullptr;
    QTimer *m_agingTimer = nullptr;
    bool m_failed = false;
    QElapsedTimer m_sinceFailure;
};
