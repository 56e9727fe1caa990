// SPDX-License-Identifier: MIT
#pragma once

#include <pirolan/linktimings.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class QThread;
class StorageWorker;

// Keeps the storage thread and its worker, and notices when the thread no longer answers: a
// login or a statement stuck in a driver (a stopped server answers nothing, and neither its own
// timeouts nor TCP keepalives end the wait). A stuck worker is left behind with its thread, to
// end on its own whenever the driver returns, and a fresh pair takes over; nothing ever waits
// for the stuck one. Lives on the thread that drives the link.
class StorageSupervisor : public QObject
{
    Q_OBJECT
public:
    explicit StorageSupervisor(QObject *parent = nullptr);
    ~StorageSupervisor() override;

    // The worker now in charge. Safe to read from any thread.
    StorageWorker *worker() const { return m_worker.load(); }
    QThread *thread() const { return m_thread; }

    void setTimings(const LinkTimings &timings);
    // Asks the storage thread every watch interval whether it answers; hung() when it has not
    // answered for deadlineMs. Watching again changes the deadline.
    void watch(int deadlineMs);
    void unwatch();
    // Leaves the worker behind (it ends on its own) and starts a fresh one, returned.
    StorageWorker *replace();
    // At shutdown: runs last on the storage thread, then waits for it at most the stop
    // deadline; a thread stuck in a driver is left to the end of the process.
    void shutdown(const std::function<void(StorageWorker &)> &last);

signals:
    // The storage thread has not answered for this long.
    void hung(qint64 silentMs);

private:
    void start();
    void tick();

    LinkTimings m_timings;
    QThread *m_thread = nullptr;
    std::atomic<StorageWorker *> m_worker = nullptr;
    QTimer m_watch;
    int m_deadlineMs = 0;
    quint64 m_generation = 0;
    bool m_asking = false;
    QElapsedTimer m_askedAt;
};
