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

class QTimer;

// Keeps every store and delete the line pipeline asks for on disk, in the outbox, before
// anything can lose it. It never touches a database, so a hung login or statement never holds
// a reading in memory: the link runs it on a thread of its own. Requests that queue up while it
// writes go to the disk together, in one durable write. A value no database should be sent (an
// empty field, a control character) is refused here, alone, and kept with the set-aside ones.
// When the outbox cannot be written (a full disk, the file deleted or replaced) the statements
// wait in memory and the outbox is opened again, or made anew, until it takes them.
class OutboxWriter : public QObject
{
    Q_OBJECT
public:
    // Statements held in memory while the outbox cannot be written; past it the oldest go.
    static constexpr std::size_t kMostHeldStatements = 1'000'000;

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
    qint64 heldCount() const { return qint64(m_held.size()); }

    // Why a first field is no reading to send, or empty.
    static QString unfitReason(const QString &t1);

signals:
    // Statements now durable in the outbox up to lastId, and how long each waited from its
    // request (µs).
    void appended(qint64 count, qint64 lastId, const QList<qint32> &waitsUs);
    void storeRefused(const QString &kind, const QString &message);
    void clearPassed();
    void disconnectPassed();
    void outboxFailed(const QString &message);
    void outboxBack(qint64 held);
    void heldChanged(qint64 held);
    void heldDropped(qint64 dropped);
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
    void hold(
        const std::vector<TemperatureTable::Statement> &statements, std::optional<bool> pending);
    void reopen();
    bool open();
    void refuse(const Request &request);

    std::unique_ptr<Outbox> m_outbox;
    bool m_usable = false;
    QString m_target;
    bool m_deleteMarked = false; // the outbox holds a delete pending mark
    std::deque<TemperatureTable::Statement> m_held;
    std::optional<bool> m_heldDeletePending;
    bool m_failTold = false;
    std::deque<Request> m_queue;
    bool m_drainScheduled = false;
    QElapsedTimer m_clock;
    QTimer *m_reopenTimer = nullptr;
};
