// SPDX-License-Identifier: MIT
#pragma once

#include "outbox.h"
#include "temperaturetable.h"

#include <pirolan/linktimings.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

class PirolanError;
class QTimer;

// Keeps every store and delete the line pipeline asks for on disk, in the outbox, before
// anything can lose it. It never touches a database, so a hung login or statement never holds
// a reading in memory: the link runs it on a thread of its own. Requests that queue up while it
// writes go to the disk together, in one durable write. A value no database should be sent (an
// empty field, a control character) is refused here, alone, and kept with the set-aside ones.
// When the outbox cannot be written (a full disk, the file deleted or replaced) the statements
// are handed over as they are (notKept()), for the storage thread to deliver from memory, and
// the outbox is opened again, or made anew, every retry pause until it can be written.
class OutboxWriter : public QObject
{
    Q_OBJECT
public:
    explicit OutboxWriter(QObject *parent = nullptr);
    ~OutboxWriter() override;

    void setTimings(const LinkTimings &timings);
    void useOutbox(const QString &path, qint64 limitBytes = Outbox::kDefaultLimitBytes);
    // The database the statements asked for from now on are for. A delete a crash left
    // pending for it is made good first.
    void setTarget(const QString &target);

    void store(const QDateTime &moment, const QString &t1, bool deleteFollows = false);
    void deleteOldest();
    void deleteSkipped();
    // Passed on behind every statement asked for before them: clearPassed(), disconnectPassed().
    void passClear();
    void passDisconnect();

    // Writes whatever has queued, now, on the calling thread (the writer's own).
    void drain();
    // The last drain, at the end of the link's life: a store still waiting for its delete
    // step goes to memory as it is.
    void finish();

    // Why a first field is no reading to send, or empty.
    static QString unfitReason(const QString &t1);

signals:
    // Statements now durable in the outbox up to lastId, and how long each waited from its
    // request (µs).
    void appended(qint64 count, qint64 lastId, const QList<qint32> &waitsUs);
    // A first field that is no reading (unfitReason), and whether it is set aside.
    void storeRefused(
        const QString &kind, const QString &message, const QString &t1, bool setAside);
    void clearPassed();
    void disconnectPassed();
    void outboxFailed(const QString &message);
    // Statements the outbox could not take, in order: they are in memory only now.
    void notKept(const QList<TemperatureTable::Statement> &statements);
    // The outbox can be written again.
    void writableAgain();
    void outboxTrimmed(qint64 dropped);

private:
    struct Request
    {
        enum class Kind { Store, DeleteOldest, DeleteSkipped, Clear, Disconnect };
        Kind kind;
        QDateTime moment = {};
        QString t1 = {};
        bool deleteFollows = false;
        qint64 askedNs = 0;
    };

    void enqueue(Request request);
    void keep(const std::vector<Request> &run);
    void write(const std::vector<TemperatureTable::Statement> &statements,
        std::optional<bool> pending, const QList<qint32> &waitsUs);
    void handOver(std::vector<TemperatureTable::Statement> statements);
    void releaseHeldStore();
    void reopen();
    bool open();
    void refuse(const Request &request);
    void lost(const PirolanError &error);

    std::unique_ptr<Outbox> m_outbox;
    bool m_usable = false;
    QString m_target;
    bool m_deleteMarked = false; // the outbox holds a delete pending mark
    // The mark a crash may have left for this database was looked at and made good. Until it
    // is, a mark in the file is the crash's, and reopening must make it good, not clear it.
    bool m_crashMarkSettled = false;
    bool m_storeHandedOver = false; // the last store is in memory only
    // A store handed over whose delete step is still to come waits for it here, so the two
    // reach memory, and the database, together.
    std::optional<TemperatureTable::Statement> m_heldStore;
    bool m_deleteAwaited = false; // the last request was a store with "Delete Cir" ticked
    bool m_failTold = false;
    std::deque<Request> m_queue;
    bool m_drainScheduled = false;
    QElapsedTimer m_clock;
    QTimer *m_reopenTimer = nullptr;
};
