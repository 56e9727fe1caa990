// SPDX-License-Identifier: MIT
#pragma once

#include "batchsender.h"
#include "connectionkeeper.h"
#include "connectionstring.h"
#include "databaseconnection.h"
#include "outbox.h"
#include "outboxwriter.h"
#include "temperaturetable.h"

#include <pirolan/linktimings.h>

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class PirolanError;
class QTimer;

// The storage thread's worker: owns the one database connection and runs every request in
// the order it came. Requests return at once; the worker drains whatever has queued up
// since its last turn, and a run of stores and deletes is committed together, so a burst of
// readings costs one commit. A statement the server refuses still fails alone. Outcomes come
// back as signals, in the order of the requests. Lives on the storage thread.
class StorageWorker : public QObject
{
    Q_OBJECT
public:
    // The most stores and deletes one transaction holds before it is committed.
    static constexpr std::size_t kMostStatementsPerTransaction = BatchSender::kMostStatementsPerRun;

    explicit StorageWorker(QObject *parent = nullptr);
    ~StorageWorker() override;

    // The pauses of reconnecting and of retrying the outbox; before linking.
    void setTimings(const LinkTimings &timings);

    // Keeps every store and delete in the outbox at path until the database has committed
    // it, and reconnects by itself when the database goes away. Without it, statements go
    // straight to the database and a failed one is lost. With writtenElsewhere, an
    // OutboxWriter on another thread appends (the link's way: a hung database then never holds
    // a reading in memory) and tells appended(); otherwise the worker keeps one of its own.
    void useOutbox(const QString &path, qint64 limitBytes = Outbox::kDefaultLimitBytes,
        bool writtenElsewhere = false);
    // The writer appended statements up to lastId: they are delivered.
    void appended(qint64 count, qint64 lastId);
    // Statements the outbox could not take: delivered from memory, after what waits on disk,
    // and put in the outbox once it can be written again (outboxWritable()).
    void takeNotKept(const QList<TemperatureTable::Statement> &statements);
    void outboxWritable();

    // Opens the database the login leads to; attempt comes back with the outcome. With
    // keepTrying and an outbox, a database that is not there yet is no failure: the link goes
    // on into the outbox and connecting goes on as after an outage.
    void ConnectDatabase(const LoginInput &input, quint64 attempt, bool keepTrying = false);
    // Takes over a link whose worker was left behind stuck in a driver: the outage was told
    // already, the outbox is delivered once the database answers again, and the batch that was
    // in flight is looked up only once oldSession (the stuck one's) has ended on the server.
    void resume(
        const LoginInput &input, qint64 oldSession, std::shared_ptr<LeftBehind> oldConnection);
    // Called from any thread, for a worker stuck in a driver that is being left behind: when
    // the driver returns, it does nothing more.
    void abandon() { m_abandoned->abandoned.store(true); }
    // What the stuck worker's connection tells of itself once left behind. Any thread.
    std::shared_ptr<LeftBehind> leftBehind() const { return m_abandoned; }
    // The server's number for the session of the connection open now, or 0. Any thread.
    qint64 sessionId() const { return m_sessionId.load(); }
    void DisconnectDatabase();
    // Stores T1 as received, with the time its line completed. deleteFollows: "Delete Cir"
    // was ticked, so a delete of the oldest is expected next and is kept pending with the store.
    void store(const QDateTime &moment, const QString &t1, bool deleteFollows = false);
    void deleteOldest();
    // The delete step found "Delete Cir" unticked: no delete follows the last store.
    void deleteSkipped();
    void clearTable();

    // Reads T1 of the table's rows from since up to before, the newest most of them, for the
    // trend; historyRead() brings them, nothing when the database is not there.
    void readHistory(const QDateTime &since, const QDateTime &before, int most);
    // Counts the table's rows now, ahead of whatever is queued; rowsCounted() brings the count
    // with the asker's token, -1 when the database is not there or the count failed.
    void countRows(quint64 token);

    // Runs everything queued now, on the calling thread (the worker's own): for shutdown.
    void drain();

signals:
    // The identity of the database a link is for (targetIdentity), before connected().
    void targetChosen(const QString &target);
    void connected(quint64 attempt);
    void connectFailed(quint64 attempt, const QString &kind, const QString &message);
    void disconnected();
    // A reading not stored: why, its first field, and whether it is kept in the outbox's
    // set-aside table.
    void storeFailed(const QString &kind, const QString &message, const QString &t1, bool setAside);
    void deleteOldestFailed(const QString &kind, const QString &message);
    // removed: the rows the delete took, -1 where the driver does not tell.
    void tableCleared(qint64 removed);
    void rowsCounted(quint64 token, qint64 rows);
    void clearFailed(const QString &kind, const QString &message);
    // T1 of the readings a commit has made lasting, in order.
    void readingsCommitted(const QStringList &t1);
    // T1 of the table's rows as (ms since the epoch, value), in time order.
    void historyRead(const QList<QPair<qint64, double>> &points);

    // With the outbox: the database went away (once per outage; reconnecting runs), and is
    // back with the outbox delivered (the readings delivered meanwhile).
    void databaseLost(const QString &kind, const QString &message);
    void databaseBack(qint64 delivered);
    // Statements waiting in the outbox.
    void backlogChanged(qint64 waiting);
    // Found when connecting: statements an earlier run left undelivered.
    void leftoverFound(qint64 waiting);
    // Disconnected with statements still undelivered: they wait for the next link.
    void leftUndelivered(qint64 waiting);
    // The outbox cannot be written: statements are held in memory while it is tried again.
    void outboxFailed(const QString &message);
    // The outbox can be written again: the statements held meanwhile are in it.
    void outboxBack(qint64 held);
    // The outbox cannot be read: delivery pauses while it is tried again. Told once.
    void outboxUnreadable(const QString &message);
    // More statements were held in memory than it may keep: the oldest were dropped.
    void heldDropped(qint64 dropped);
    // Found when linking: statements waiting for another database (target "" when an
    // earlier outbox did not record it); they wait for a link to it.
    void otherTargetWaiting(const QString &target, qint64 waiting);
    // The server refused the login: it is tried again after loginRefusedPauseMs.
    void loginRefused(const QString &kind, const QString &message);
    // The outbox was full: its oldest statements were dropped.
    void outboxTrimmed(qint64 dropped);

private:
    struct Request
    {
        enum class Kind { Connect, Disconnect, Store, DeleteOldest, DeleteSkipped, Clear };
        Kind kind;
        LoginInput login = {};
        quint64 attempt = 0;
        QDateTime moment = {};
        QString t1 = {};
        bool keepTrying = false;
        bool deleteFollows = false;
    };

    void enqueue(Request request);
    void connectNow(const Request &request);
    void clearNow();
    void disconnectNow();
    void runStatements(const std::vector<Request> &run);
    void sendDirect(const std::vector<Request> &run);
    void reportFailure(const Request &request, const PirolanError &error);
    static TemperatureTable::Statement tableStatement(const Request &request);
    static bool isStatement(const Request &request);
    static bool isNoReading(const Request &request)
    {
        return request.kind == Request::Kind::Store
            && !OutboxWriter::unfitReason(request.t1).isEmpty();
    }

    // The outbox road.
    void keepAndDeliver(const std::vector<Request> &run);
    void deliver();
    bool settleInFlight();
    bool sendEntries(const std::vector<Outbox::Entry> &entries);
    bool sendOneByOne(const std::vector<Outbox::Entry> &entries);
    bool pauseDelivery(const PirolanError &error);
    bool setAsideUnfit(const Outbox::Entry &entry);
    bool setAsideRefused(const Outbox::Entry &entry, const PirolanError &error);
    bool markInFlight(const std::vector<Outbox::Entry> &entries);
    void noteRefusal(const QString &kind, const QString &message, ConnectFailure why);
    bool abandoned() const { return m_abandoned->abandoned.load(); }
    bool oldSessionEnded();
    bool leaveOutbox(qint64 lastId);
    void deliverFromMemory();
    bool keepMemoryInOutbox();
    void sendTogether(const std::vector<Outbox::Entry> &entries);
    void holdRefused(const TemperatureTable::Statement &statement, const PirolanError &error);
    void setAsideHeldRefused();
    void reportRefused(
        const TemperatureTable::Statement &statement, const PirolanError &error, bool setAside);
    void lose(const PirolanError &error, StatementFailure failure = StatementFailure::Outage);
    void tellLeftovers();
    void tellOtherTargets();
    void beginOutage(
        const QString &kind, const QString &message, ConnectFailure why = ConnectFailure::Other);
    bool openOutbox();
    void connectLater(
        const Request &request, const QString &kind, const QString &message, ConnectFailure why);
    void reopened();
    bool away() const { return m_keeper.state() == ConnectionKeeper::State::Away; }
    using Refusal = ConnectionKeeper::Refusal;
    void finishConnect(const Request &request);
    void noteBacklog();
    void emitCommitted(const std::vector<Outbox::Entry> &entries);
    void emitCommitted(const std::vector<TemperatureTable::Statement> &statements);
    void deliverOutbox();

    DatabaseConnection m_connection;
    BatchSender m_sender { m_connection };
    ConnectionKeeper m_keeper { m_connection, this };
    std::deque<Request> m_queue;
    bool m_drainScheduled = false;

    std::unique_ptr<Outbox> m_outbox;
    bool m_outboxUsable = false;
    LinkTimings m_timings;
    QString m_target; // the identity of the database linked to
    QString m_linkAskedAt; // when the link was asked for, as a reading's time text
    std::shared_ptr<LeftBehind> m_abandoned = std::make_shared<LeftBehind>();
    std::shared_ptr<LeftBehind> m_oldConnection; // a stuck worker's, whose call must come back
    std::atomic<qint64> m_sessionId = 0;
    qint64 m_oldSession = 0; // a session left behind, to end before the batch in doubt is checked
    // Statements held in memory while the outbox cannot be written; past it the oldest go.
    static constexpr std::size_t kMostHeldStatements = 1'000'000;
    static constexpr std::size_t kMostHeldRefused = 10'000;
    OutboxWriter *m_writer = nullptr; // the worker's own, unless written elsewhere
    bool m_writtenElsewhere = false;
    std::deque<TemperatureTable::Statement> m_memory; // what the outbox could not take
    // Values the database refused while the outbox could not be written: set aside in its
    // quarantine once it can, so that a few seconds of disk errors lose none of them.
    std::vector<std::pair<TemperatureTable::Statement, QString>> m_refusedInMemory;
    bool m_unreadableTold = false;
    bool m_outboxPaused = false; // the outbox's delivery stopped on the outbox's own failure
    LoginInput m_login;
    bool m_linked = false; // connected by the operator, not yet disconnected
    bool m_checkInFlight = false;
    bool m_lossTold = false; // the outage was told, its end not yet
    qint64 m_deliveredSinceLoss = 0;
    qint64 m_lastBacklog = -1;
    ConnectFailure m_lastRefusal = ConnectFailure::Other;
    QTimer *m_retryTimer = nullptr;
    // The operator's connect waits for the Browser: the requests behind it wait with it.
    bool m_connectPending = false;
};
