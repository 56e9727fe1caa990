// SPDX-License-Identifier: MIT
#include "storagesupervisor.h"

#include <storageworker.h>

#include <QThread>

StorageSupervisor::StorageSupervisor(QObject *parent)
    : QObject(parent)
{
    connect(&m_watch, &QTimer::timeout, this, &StorageSupervisor::tick);
    start();
}

StorageSupervisor::~StorageSupervisor() = default;

void StorageSupervisor::start()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("storage"));
    auto *worker = new StorageWorker;
    worker->setTimings(m_timings);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    // The thread object goes once its thread has ended, whenever that is.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_worker = worker;
    m_thread->start();
    ++m_generation;
    m_asking = false;
}

void StorageSupervisor::setTimings(const LinkTimings &timings)
{
    m_timings = timings;
    m_watch.setInterval(timings.watchIntervalMs);
    QMetaObject::invokeMethod(
        worker(), [worker = worker(), timings] { worker->setTimings(timings); },
        Qt::QueuedConnection);
}

void StorageSupervisor::watch(int deadlineMs)
{
    m_deadlineMs = deadlineMs;
    m_watch.setInterval(m_timings.watchIntervalMs);
    if (!m_watch.isActive())
        m_watch.start();
}

void StorageSupervisor::unwatch()
{
    m_watch.stop();
    m_asking = false;
}

// A question queued behind whatever the thread is doing: the answer comes when it is free.
void StorageSupervisor::tick()
{
    if (m_asking) {
        if (m_askedAt.elapsed() >= m_deadlineMs) {
            m_asking = false;
            emit hung(m_askedAt.elapsed());
        }
        return;
    }
    m_asking = true;
    m_askedAt.start();
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        worker(),
        [this, generation] {
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == m_generation)
                        m_asking = false;
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

StorageWorker *StorageSupervisor::replace()
{
    StorageWorker *old = worker();
    old->abandon(); // whatever it does when the driver returns, it touches nothing shared
    disconnect(old, nullptr, nullptr, nullptr);
    m_thread->quit(); // ends when the stuck call returns, if ever
    start();
    return worker();
}

void StorageSupervisor::shutdown(const std::function<void(StorageWorker &)> &last)
{
    m_watch.stop();
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(
        worker(),
        [worker = worker(), thread, last] {
            last(*worker);
            thread->quit();
        },
        Qt::QueuedConnection);
    if (thread->wait(m_timings.stopDeadlineMs))
        return;
    // Stuck in a driver: the readings are on disk, and the process ends without it.
    worker()->abandon();
    disconnect(worker(), nullptr, nullptr, nullptr);
    disconnect(thread, nullptr, nullptr, nullptr);
}
