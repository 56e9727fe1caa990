// SPDX-License-Identifier: MIT
#include "storageworker.h"

#include "odbccatalog.h"
#include "temperaturetable.h"

#include <pirolan/controltext.h>
#include <pirolan/pirolanerror.h>

#include <QTimer>

StorageWorker::StorageWorker(QObject *parent)
    : QObject(parent)
    , m_retryTimer(new QTimer(this))
{
    connect(&m_keeper, &ConnectionKeeper::reopened, this, &StorageWorker::reopened);
    connect(&m_keeper, &ConnectionKeeper::refusedAgain, this, &StorageWorker::noteRefusal);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &StorageWorker::deliver);
    m_connection.setAbandonedFlag(m_abandoned);
    setTimings({});
}

void StorageWorker::setTimings(const LinkTimings &timings)
{
    m_timings = timings;
    m_retryTimer->setInterval(timings.outboxRetryMs);
    if (m_writer)
        m_writer->setTimings(timings);
    m_keeper.setTimings(timings);
}

void StorageWorker::useOutbox(const QString &path, qint64 limitBytes, bool writtenElsewhere)
{
    if (m_outbox && m_outbox->path() == path)
        return;
    m_outbox = std::make_unique<Outbox>(path, limitBytes);
    m_outboxUsable = false;
    m_writtenElsewhere = writtenElsewhere;
    delete m_writer;
    m_writer = nullptr;
    if (writtenElsewhere)
        return;
    // The worker's own writer, on its own thread: what it writes is delivered at once.
    m_writer = new OutboxWriter(this);
    m_writer->setTimings(m_timings);
    m_writer->useOutbox(path, limitBytes);
    connect(m_writer, &OutboxWriter::appended, this,
        [this](qint64 count, qint64 lastId) { appended(count, lastId); });
    connect(m_writer, &OutboxWriter::notKept, this, &StorageWorker::takeNotKept);
    connect(m_writer, &OutboxWriter::writableAgain, this, &StorageWorker::outboxWritable);
    connect(m_writer, &OutboxWriter::storeRefused, this, &StorageWorker::storeFailed);
    connect(m_writer, &OutboxWriter::outboxFailed, this, &StorageWorker::outboxFailed);
    connect(m_writer, &OutboxWriter::outboxTrimmed, this, &StorageWorker::outboxTrimmed);
}

void StorageWorker::appended(qint64 count, qint64 lastId)
{
    if (!m_outboxUsable) {
        if (m_linked)
            openOutbox();
        if (!m_outboxUsable)
            return;
    } else {
        m_outbox->noteAppended(count, lastId);
    }
    deliver();
}

void StorageWorker::takeNotKept(const QList<TemperatureTable::Statement> &statements)
{
    m_memory.insert(m_memory.end(), statements.begin(), statements.end());
    if (m_memory.size() > kMostHeldStatements) {
        const std::size_t dropped = m_memory.size() - kMostHeldStatements;
        m_memory.erase(m_memory.begin(), m_memory.begin() + qsizetype(dropped));
        emit heldDropped(qint64(dropped));
    }
    noteBacklog();
    deliver();
}

// The outbox can be written again. One that was deleted meanwhile is still read through this
// connection: what waits in it is taken into memory first, and all of it goes into the new one.
void StorageWorker::outboxWritable()
{
    if (!m_outbox)
        return;
    if (m_outboxUsable && !m_outbox->stillThere()) {
        try {
            std::vector<TemperatureTable::Statement> left;
            for (const Outbox::Entry &entry : m_outbox->head(std::size_t(m_outbox->count())))
                left.push_back(entry.statement);
            m_memory.insert(m_memory.begin(), left.begin(), left.end());
        } catch (const PirolanError &) { }
        m_outbox->close();
        m_outboxUsable = false;
    }
    if (!m_outboxUsable && m_linked)
        openOutbox();
    const qint64 held = qint64(m_memory.size());
    if (m_outboxUsable && keepMemoryInOutbox()) {
        setAsideHeldRefused();
        emit outboxBack(held);
    }
    deliver();
}

// What memory holds goes into the outbox, where neither a crash nor an outage can lose it.
bool StorageWorker::keepMemoryInOutbox()
{
    if (m_memory.empty())
        return true;
    try {
        m_outbox->append({ m_memory.begin(), m_memory.end() });
    } catch (const PirolanError &) {
        return false;
    }
    m_memory.clear();
    return true;
}

// A value refused from memory waits there for the outbox's quarantine, where it is kept like
// every other refused value; with no outbox to wait for it is only told.
void StorageWorker::holdRefused(const TemperatureTable::Statement &statement, const PirolanError &error)
{
    const bool held = m_outbox && statement.kind == TemperatureTable::Statement::Kind::Store
        && m_refusedInMemory.size() < kMostHeldRefused;
    if (held)
        m_refusedInMemory.emplace_back(statement, error.kind() + QStringLiteral(" - ") + error.message());
    reportRefused(statement, error, held);
}

void StorageWorker::setAsideHeldRefused()
{
    while (!m_refusedInMemory.empty()) {
        try {
            m_outbox->setAside(m_refusedInMemory.front().first, m_refusedInMemory.front().second);
        } catch (const PirolanError &) {
            return; // tried again the next time the outbox can be written
        }
        m_refusedInMemory.erase(m_refusedInMemory.begin());
    }
}

StorageWorker::~StorageWorker() = default;

void StorageWorker::ConnectDatabase(const LoginInput &input, quint64 attempt, bool keepTrying)
{
    Request request { Request::Kind::Connect, input, attempt };
    request.keepTrying = keepTrying;
    enqueue(request);
}

void StorageWorker::resume(
    const LoginInput &input, qint64 oldSession, std::shared_ptr<LeftBehind> oldConnection)
{
    m_oldConnection = std::move(oldConnection);
    if (!m_outbox)
        return;
    m_login = input;
    m_linked = true;
    m_oldSession = oldSession;
    try {
        m_target = targetIdentity(resolveDatabaseTarget(input, OdbcCatalog::dataSources()));
    } catch (const PirolanError &) {
        return; // the login was resolved when the link began: it cannot fail now
    }
    openOutbox();
    // Told by the link already: its end is told when the outbox is delivered.
    m_lossTold = true;
    m_deliveredSinceLoss = 0;
    m_checkInFlight = true;
    m_lastBacklog = -1;
    noteBacklog();
    m_keeper.awayTryingNow(input);
}

// The session a stuck worker left on the server may still commit the batch in doubt when the
// server wakes: it is ended, and looked for, before that batch is looked up in the table.
bool StorageWorker::oldSessionEnded()
{
    if (m_oldSession != 0) {
        try {
            // Asked to end (PostgreSQL), the stuck call comes back at once.
            if (m_connection.sessionGone(m_oldSession))
                m_oldSession = 0;
        } catch (const PirolanError &) { }
    }
    // The stuck call having come back is what makes the batch in doubt final: a server that
    // wakes would otherwise commit it after it was looked up, and it would go twice.
    if (!m_oldConnection || m_oldConnection->returned.load()) {
        m_oldConnection.reset();
        m_oldSession = 0;
        return true;
    }
    m_keeper.away(ConnectFailure::NothingThere);
    return false;
}

void StorageWorker::DisconnectDatabase()
{
    enqueue({ Request::Kind::Disconnect });
}

void StorageWorker::store(const QDateTime &moment, const QString &t1, bool deleteFollows)
{
    Request request { Request::Kind::Store, {}, 0, moment, t1 };
    request.deleteFollows = deleteFollows;
    enqueue(request);
}

void StorageWorker::deleteSkipped()
{
    enqueue({ Request::Kind::DeleteSkipped });
}

void StorageWorker::deleteOldest()
{
    enqueue({ Request::Kind::DeleteOldest });
}

void StorageWorker::clearTable()
{
    enqueue({ Request::Kind::Clear });
}

// Requests that arrive while a drain runs wait in the thread's event queue; the drain
// scheduled by the first of them comes after all of them, so they are taken together.
void StorageWorker::enqueue(Request request)
{
    m_queue.push_back(std::move(request));
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &StorageWorker::drain, Qt::QueuedConnection);
}

void StorageWorker::drain()
{
    m_drainScheduled = false;
    if (abandoned())
        return;
    while (!m_queue.empty() && !m_connectPending) {
        const Request::Kind kind = m_queue.front().kind;
        if (isStatement(m_queue.front())) {
            std::vector<Request> run;
            while (!m_queue.empty() && isStatement(m_queue.front())) {
                run.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            runStatements(run);
            continue;
        }
        const Request request = std::move(m_queue.front());
        m_queue.pop_front();
        switch (kind) {
        case Request::Kind::Connect:
            connectNow(request);
            break;
        case Request::Kind::Disconnect:
            disconnectNow();
            break;
        case Request::Kind::Clear:
            clearNow();
            break;
        default:
            break;
        }
    }
}

void StorageWorker::readHistory(const QDateTime &since, const QDateTime &before, int most)
{
    if (m_keeper.state() != ConnectionKeeper::State::Open)
        return;
    try {
        emit historyRead(m_connection.history(
            TemperatureTable::timeText(since), TemperatureTable::timeText(before), most));
    } catch (const PirolanError &) {
        // The trend then shows this run's readings only; an outage is found by the next store.
    }
}

void StorageWorker::countRows(quint64 token)
{
    qint64 rows = -1;
    if (m_keeper.state() == ConnectionKeeper::State::Open) {
        try {
            rows = m_connection.rowCount();
        } catch (const PirolanError &) {
            // Asked without a count; an outage is found by the next store.
        }
    }
    emit rowsCounted(token, rows);
}

void StorageWorker::connectNow(const Request &request)
{
    m_linkAskedAt = TemperatureTable::timeText(QDateTime::currentDateTime());
    // An unattended start keeps the meter's readings from the first line, whatever the
    // database does meanwhile: the database they are for is known before it answers.
    if (request.keepTrying && m_outbox) {
        try {
            emit targetChosen(
                targetIdentity(resolveDatabaseTarget(request.login, OdbcCatalog::dataSources())));
        } catch (const PirolanError &) {
            // Told by the connect itself.
        }
    }
    m_connectPending = true;
    m_keeper.open(request.login, [this, request](const std::optional<Refusal> &refusal) {
        m_connectPending = false;
        if (abandoned())
            return;
        m_target = m_keeper.target();
        m_sessionId = m_connection.sessionId();
        if (refusal && request.keepTrying && !m_target.isEmpty() && openOutbox())
            connectLater(request, refusal->kind, refusal->message, refusal->why);
        else if (refusal)
            emit connectFailed(request.attempt, refusal->kind, refusal->message);
        else
            finishConnect(request);
        // The requests that waited behind the connect.
        if (!m_queue.empty() && !m_drainScheduled) {
            m_drainScheduled = true;
            QMetaObject::invokeMethod(this, &StorageWorker::drain, Qt::QueuedConnection);
        }
    });
}

void StorageWorker::finishConnect(const Request &request)
{
    m_login = request.login;
    m_linked = true;
    emit targetChosen(m_target);
    openOutbox();
    emit connected(request.attempt);
    if (!m_outboxUsable)
        return;
    // A batch that was on its way when the last link or run ended may be in the table already.
    m_checkInFlight = true;
    tellLeftovers();
    tellOtherTargets();
    m_lastBacklog = -1;
    deliver();
}

// What an earlier link or run left for this database. An unattended start keeps readings from
// before the login answers: those are this link's own, not left from last time.
void StorageWorker::tellLeftovers()
{
    qint64 left = m_outbox->count();
    try {
        left = m_outbox->countTakenBefore(m_linkAskedAt);
    } catch (const PirolanError &) {
        // Only a notice: delivery finds an unreadable outbox on its own.
    }
    if (left > 0)
        emit leftoverFound(left);
}

// Statements for other databases are never sent here: they wait for a link to their own.
void StorageWorker::tellOtherTargets()
{
    try {
        for (const Outbox::TargetSummary &other : m_outbox->summary()) {
            if (other.target != m_target)
                emit otherTargetWaiting(other.target, other.count);
        }
    } catch (const PirolanError &) {
        // Only a notice: delivery finds an unreadable outbox on its own.
    }
}

// Opens the outbox for the database linked to now; a delete a crash left pending for it is
// made good first.
bool StorageWorker::openOutbox()
{
    if (!m_outbox)
        return false;
    if (m_writer)
        m_writer->setTarget(m_target); // the writer makes good a delete a crash left pending
    try {
        m_outbox->openSetUp();
        m_outbox->setTarget(m_target);
        m_outboxUsable = true;
        // Whatever was on its way when this connection to the outbox was last lost (or the
        // last run ended) is looked up before anything goes.
        m_checkInFlight = true;
    } catch (const PirolanError &error) {
        m_outbox->close();
        m_outboxUsable = false;
        // Written on its own thread, the readings are the writer's to keep, and its failures
        // its own to tell; delivery opens the file once the writer has written it.
        if (m_writtenElsewhere)
            return true;
        if (!m_writer) // the worker's own writer tells it itself
            emit outboxFailed(error.message());
    }
    return m_outboxUsable;
}

// The database is not there yet (a station's server still starting after a power cut): the
// readings go into the outbox meanwhile, and connecting goes on as after an outage.
void StorageWorker::connectLater(
    const Request &request, const QString &kind, const QString &message, ConnectFailure why)
{
    m_login = request.login;
    m_linked = true;
    // Told before the link goes on, so that it is not taken for a connection.
    m_lossTold = false;
    beginOutage(kind, message, why);
    emit targetChosen(m_target);
    emit connected(request.attempt);
    tellLeftovers();
    tellOtherTargets();
    m_lastBacklog = -1;
    noteBacklog();
    m_checkInFlight = true;
}

void StorageWorker::disconnectNow()
{
    m_retryTimer->stop();
    if (m_outboxUsable && m_linked)
        deliver();
    const qint64 waiting = qint64(m_memory.size()) + (m_outboxUsable ? m_outbox->count() : 0);
    if (m_linked && waiting > 0)
        emit leftUndelivered(waiting);
    m_linked = false;
    m_lossTold = false;
    m_keeper.close();
    emit disconnected();
}

void StorageWorker::clearNow()
{
    // The statements queued before the clear go first; while any of them waits for the
    // database, the table cannot be cleared after them.
    if (m_outbox && m_linked) {
        deliver();
        if (away() || !m_memory.empty() || !m_outboxUsable || m_outbox->count() > 0) {
            emit clearFailed(QStringLiteral("EDatabaseError"),
                QStringLiteral("Нет связи с базой данных: показания ждут в очереди"));
            return;
        }
    }
    try {
        if (!m_connection.takesBatches()) {
            emit tableCleared(m_connection.execute(TemperatureTable::kClear));
            return;
        }
        // A server may keep what a delete removed to itself (SQL Server with NOCOUNT on, as a
        // batch of readings leaves the session): the rows are counted first for that case.
        qint64 before = -1;
        try {
            before = m_connection.rowCount();
        } catch (const PirolanError &) {
            // The clear's own statement tells whether the database is there.
        }
        const qint64 removed = m_connection.executeBatch(TemperatureTable::kClear);
        emit tableCleared(removed >= 0 ? removed : before);
    } catch (const PirolanError &error) {
        emit clearFailed(error.kind(), error.message());
    }
}

void StorageWorker::runStatements(const std::vector<Request> &run)
{
    if (m_writer && m_linked) {
        keepAndDeliver(run);
        return;
    }
    std::vector<Request> direct;
    std::copy_if(run.begin(), run.end(), std::back_inserter(direct),
        [](const Request &request) { return request.kind != Request::Kind::DeleteSkipped; });
    for (std::size_t first = 0; first < direct.size();
         first += BatchSender::kMostStatementsPerRun) {
        const auto begin = direct.begin() + qsizetype(first);
        sendDirect({ begin,
            begin
                + qsizetype(std::min(BatchSender::kMostStatementsPerRun, direct.size() - first)) });
    }
}

// Without an outbox: the run goes to the database together, committed whole. A run the
// server refuses is redone statement by statement, so a refused statement fails alone and
// the others stay; what is no reading at all is refused without a statement. Failures are
// told first, in order, then the readings committed.
void StorageWorker::sendDirect(const std::vector<Request> &run)
{
    std::vector<TemperatureTable::Statement> statements;
    QStringList committed;
    for (const Request &request : run) {
        if (isNoReading(request))
            continue;
        statements.push_back(tableStatement(request));
        if (request.kind == Request::Kind::Store)
            committed.append(request.t1);
    }
    bool together = true;
    try {
        if (!statements.empty())
            m_sender.sendTogether(statements);
    } catch (const PirolanError &) {
        together = false;
    }
    if (together) {
        for (const Request &request : run) {
            if (isNoReading(request))
                reportFailure(request, EDatabaseError(OutboxWriter::unfitReason(request.t1)));
        }
    } else {
        committed.clear();
        for (const Request &request : run) {
            try {
                if (isNoReading(request))
                    throw EDatabaseError(OutboxWriter::unfitReason(request.t1));
                m_sender.sendOne(tableStatement(request));
                if (request.kind == Request::Kind::Store)
                    committed.append(request.t1);
            } catch (const PirolanError &error) {
                reportFailure(request, error);
            }
        }
    }
    if (!committed.isEmpty())
        emit readingsCommitted(committed);
}

// Without an outbox nothing keeps a refused reading.
void StorageWorker::reportFailure(const Request &request, const PirolanError &error)
{
    if (request.kind == Request::Kind::DeleteOldest)
        emit deleteOldestFailed(error.kind(), error.message());
    else
        emit storeFailed(error.kind(), error.message(), request.t1, false);
}

TemperatureTable::Statement StorageWorker::tableStatement(const Request &request)
{
    if (request.kind == Request::Kind::DeleteOldest)
        return { TemperatureTable::Statement::Kind::DeleteOldest };
    return { TemperatureTable::Statement::Kind::Store, TemperatureTable::timeText(request.moment),
        request.t1 };
}

// Stores and deletes (and the delete step that found nothing to do): a run of them is
// committed together.
bool StorageWorker::isStatement(const Request &request)
{
    return request.kind == Request::Kind::Store || request.kind == Request::Kind::DeleteOldest
        || request.kind == Request::Kind::DeleteSkipped;
}

// The outbox road: the run is kept on disk first, by the worker's own writer, then the
// outbox goes out from its oldest statement on. (The link writes on a thread of its own.)
void StorageWorker::keepAndDeliver(const std::vector<Request> &run)
{
    if (!m_writer)
        return;
    for (const Request &request : run) {
        switch (request.kind) {
        case Request::Kind::Store:
            m_writer->store(request.moment, request.t1, request.deleteFollows);
            break;
        case Request::Kind::DeleteOldest:
            m_writer->deleteOldest();
            break;
        case Request::Kind::DeleteSkipped:
            m_writer->deleteSkipped();
            break;
        default:
            break;
        }
    }
    m_writer->drain();
}

void StorageWorker::deliver()
{
    if (abandoned() || (!m_outboxUsable && m_memory.empty()))
        return;
    m_outboxPaused = false;
    if (m_outboxUsable)
        deliverOutbox();
    // What the outbox could not take comes after what waits in it, unless the outbox cannot be
    // delivered now (its disk full, say): then memory, which a crash would take, goes first,
    // each reading with its own time.
    if (!m_outboxUsable || m_outbox->count() == 0 || m_outboxPaused)
        deliverFromMemory();
    noteBacklog();
    const bool empty = m_memory.empty() && (!m_outboxUsable || m_outbox->count() == 0);
    if (m_lossTold && !away() && empty) {
        m_lossTold = false;
        emit databaseBack(m_deliveredSinceLoss);
    }
}

void StorageWorker::deliverOutbox()
{
    int batches = 0;
    while (m_linked && !away() && m_outbox->count() > 0) {
        if (!m_connection.isOpen() || !m_connection.stillThere()) {
            lose(EOleException(QStringLiteral("База данных больше не на месте")));
            break;
        }
        if (m_checkInFlight) {
            m_checkInFlight = false;
            if (!settleInFlight())
                break;
            continue;
        }
        const std::size_t most = m_outbox->count() > qint64(BatchSender::kMostStatementsPerRun)
            ? BatchSender::kMostStatementsPerBacklogRun
            : BatchSender::kMostStatementsPerRun;
        std::vector<Outbox::Entry> entries;
        try {
            entries = m_outbox->head(most);
        } catch (const PirolanError &error) {
            pauseDelivery(error);
            break;
        }
        if (entries.empty()) {
            // The count ran ahead of the file (the writer trimmed it): read it again.
            try {
                m_outbox->recount();
            } catch (const PirolanError &error) {
                pauseDelivery(error);
            }
            break;
        }
        // A value kept before it was checked (an outbox of an earlier run) is set aside alone;
        // the statements before it go first.
        const auto unfit = std::find_if(entries.begin(), entries.end(), [](const auto &e) {
            return e.statement.kind == TemperatureTable::Statement::Kind::Store
                && holdsControlCharacter(e.statement.t1);
        });
        if (unfit == entries.begin()) {
            if (!setAsideUnfit(*unfit))
                break;
            continue;
        }
        entries.erase(unfit, entries.end());
        if (!sendEntries(entries))
            break;
        m_unreadableTold = false;
        // A long backlog goes out in turns, so new readings reach the outbox meanwhile.
        if (++batches == 16 && m_outbox->count() > 0) {
            QMetaObject::invokeMethod(this, &StorageWorker::deliver, Qt::QueuedConnection);
            break;
        }
    }
}

// Straight from memory, in runs, as the outbox's own: a refused run is redone statement by
// statement, and only an answer about the value gives a reading up.
void StorageWorker::deliverFromMemory()
{
    while (m_linked && !away() && !m_memory.empty()) {
        if (!m_connection.isOpen() || !m_connection.stillThere()) {
            lose(EOleException(QStringLiteral("База данных больше не на месте")));
            return;
        }
        std::size_t n = std::min(BatchSender::kMostStatementsPerRun, m_memory.size());
        // A store and the delete that follows it go in one run: apart, a crash between them
        // would leave the store without its delete.
        using Kind = TemperatureTable::Statement::Kind;
        if (n > 1 && n < m_memory.size() && m_memory[n - 1].kind == Kind::Store
            && m_memory[n].kind == Kind::DeleteOldest)
            --n;
        const std::vector<TemperatureTable::Statement> run(
            m_memory.begin(), m_memory.begin() + qsizetype(n));
        try {
            m_sender.sendTogether(run);
            m_memory.erase(m_memory.begin(), m_memory.begin() + qsizetype(n));
            emitCommitted(run);
            continue;
        } catch (const PirolanError &error) {
            const StatementFailure failure = m_sender.lastFailure();
            if (failure != StatementFailure::ValueRefused) {
                lose(error, failure);
                return;
            }
            if (n == 1) { // refused alone already
                holdRefused(run.front(), error);
                m_memory.pop_front();
                continue;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const TemperatureTable::Statement statement = m_memory.front();
            try {
                m_sender.sendOne(statement);
                emitCommitted({ statement });
            } catch (const PirolanError &error) {
                const StatementFailure failure = m_sender.lastFailure();
                if (failure != StatementFailure::ValueRefused) {
                    lose(error, failure);
                    return;
                }
                holdRefused(statement, error);
            }
            m_memory.pop_front();
        }
    }
}

// The batch that was on its way when a link or a run ended is committed whole or not at
// all. Its newest reading tells which: a reading's time is at least 1 ms after the one before,
// so a row with its time and its value is that reading.
bool StorageWorker::settleInFlight()
{
    std::vector<Outbox::Entry> entries;
    qint64 last = 0;
    try {
        last = m_outbox->inFlight();
        if (last == 0)
            return true;
        entries = m_outbox->upTo(last);
    } catch (const PirolanError &error) {
        // Never "nothing in doubt": a batch the database committed must not go again.
        return pauseDelivery(error);
    }
    const auto newestStore = std::find_if(entries.rbegin(), entries.rend(),
        [](const auto &e) { return e.statement.kind == TemperatureTable::Statement::Kind::Store; });
    bool committed = false;
    if (newestStore == entries.rend()) {
        // Only deletes of the oldest row: they ran when the row that was the oldest before
        // them is gone (times are unique). A mark without that time (an empty table, or an
        // outbox of an earlier run) is taken as run: sending deletes again could take a reading.
        try {
            const QString oldest = m_outbox->inFlightOldest();
            committed = oldest.isEmpty() || m_connection.rowsAtTime(oldest) == 0;
        } catch (const PirolanError &error) {
            lose(error, m_sender.lastFailure());
            return false;
        }
    } else {
        try {
            committed
                = m_connection.rowsAt(newestStore->statement.time, newestStore->statement.t1) > 0;
        } catch (const PirolanError &error) {
            // A value the server cannot even compare is one no row of the table can hold: the
            // batch that carried it was refused (a crash came before it was set aside), and it
            // goes again, so that the value is set aside alone.
            if (m_sender.lastFailure() != StatementFailure::ValueRefused) {
                lose(error, m_sender.lastFailure());
                return false;
            }
        }
    }
    if (!committed)
        return true; // it goes again, as the outbox's head
    if (!leaveOutbox(last))
        return false;
    emitCommitted(entries);
    return true;
}

// The outbox's own reads or writes failed (its disk, a lock held by someone reading it):
// delivery pauses, told once, and whatever was sent is looked up again before anything goes
// out.
bool StorageWorker::pauseDelivery(const PirolanError &error)
{
    m_outboxPaused = true;
    m_checkInFlight = true;
    m_retryTimer->start();
    if (!m_unreadableTold) {
        m_unreadableTold = true;
        emit outboxUnreadable(error.message());
    }
    return false;
}

bool StorageWorker::setAsideUnfit(const Outbox::Entry &entry)
{
    const QString reason = OutboxWriter::unfitReason(entry.statement.t1);
    try {
        m_outbox->setAside(entry, QStringLiteral("EDatabaseError - ") + reason);
    } catch (const PirolanError &error) {
        return pauseDelivery(error);
    }
    emit storeFailed(QStringLiteral("EDatabaseError"), reason, entry.statement.t1, true);
    return true;
}

bool StorageWorker::leaveOutbox(qint64 lastId)
{
    try {
        m_outbox->delivered(lastId);
        return true;
    } catch (const PirolanError &error) {
        return pauseDelivery(error);
    }
}

bool StorageWorker::sendEntries(const std::vector<Outbox::Entry> &entries)
{
    if (!markInFlight(entries))
        return false;
    try {
        sendTogether(entries);
    } catch (const PirolanError &error) {
        const StatementFailure failure = m_sender.lastFailure();
        if (failure != StatementFailure::ValueRefused || entries.size() == 1) {
            if (failure == StatementFailure::ValueRefused)
                return setAsideRefused(entries.front(), error);
            lose(error, failure);
            return false;
        }
        return sendOneByOne(entries);
    }
    // Committed: whatever happens to the outbox now, nothing here sends these again.
    if (!leaveOutbox(entries.back().id))
        return false;
    emitCommitted(entries);
    return true;
}

// A refused batch goes again statement by statement, so only the one at fault is set aside:
// whether a failure is about the value is told by the server's answer to that one alone.
bool StorageWorker::sendOneByOne(const std::vector<Outbox::Entry> &entries)
{
    for (const Outbox::Entry &entry : entries) {
        if (!markInFlight({ entry }))
            return false;
        try {
            m_sender.sendOne(entry.statement);
        } catch (const PirolanError &error) {
            const StatementFailure failure = m_sender.lastFailure();
            if (failure != StatementFailure::ValueRefused) {
                lose(error, failure);
                return false;
            }
            if (!setAsideRefused(entry, error))
                return false;
            continue;
        }
        if (!leaveOutbox(entry.id))
            return false;
        emitCommitted({ entry });
    }
    return true;
}

// Marks the batch about to go as the one in doubt, durably. A batch of deletes only carries
// the time of the oldest row before it: nothing else could tell after a crash whether it ran.
bool StorageWorker::markInFlight(const std::vector<Outbox::Entry> &entries)
{
    const bool deletesOnly = std::none_of(entries.begin(), entries.end(),
        [](const auto &e) { return e.statement.kind == TemperatureTable::Statement::Kind::Store; });
    QString oldest;
    if (deletesOnly) {
        try {
            oldest = m_connection.oldestTime();
        } catch (const PirolanError &error) {
            lose(error, m_sender.lastFailure());
            return false;
        }
    }
    try {
        m_outbox->markInFlight(entries.back().id, oldest);
    } catch (const PirolanError &error) {
        return pauseDelivery(error);
    }
    return true;
}

bool StorageWorker::setAsideRefused(const Outbox::Entry &entry, const PirolanError &error)
{
    try {
        m_outbox->setAside(entry, error.kind() + QStringLiteral(" - ") + error.message());
    } catch (const PirolanError &outboxError) {
        return pauseDelivery(outboxError);
    }
    reportRefused(entry.statement, error, true);
    return true;
}

void StorageWorker::sendTogether(const std::vector<Outbox::Entry> &entries)
{
    std::vector<TemperatureTable::Statement> statements;
    for (const Outbox::Entry &entry : entries)
        statements.push_back(entry.statement);
    m_sender.sendTogether(statements);
}

void StorageWorker::reportRefused(
    const TemperatureTable::Statement &statement, const PirolanError &error, bool setAside)
{
    if (statement.kind == TemperatureTable::Statement::Kind::DeleteOldest)
        emit deleteOldestFailed(error.kind(), error.message());
    else
        emit storeFailed(error.kind(), error.message(), statement.t1, setAside);
}

void StorageWorker::emitCommitted(const std::vector<Outbox::Entry> &entries)
{
    std::vector<TemperatureTable::Statement> statements;
    for (const Outbox::Entry &entry : entries)
        statements.push_back(entry.statement);
    emitCommitted(statements);
}

void StorageWorker::emitCommitted(const std::vector<TemperatureTable::Statement> &statements)
{
    QStringList t1;
    for (const TemperatureTable::Statement &statement : statements) {
        if (statement.kind == TemperatureTable::Statement::Kind::Store)
            t1.append(statement.t1);
    }
    m_deliveredSinceLoss += t1.size();
    if (!t1.isEmpty())
        emit readingsCommitted(t1);
}

// The database went away, or is busy: the statements stay in the outbox, and reconnecting
// begins. A busy database (a lock, a deadlock) is tried again as soon as one that is not there.
void StorageWorker::lose(const PirolanError &error, StatementFailure failure)
{
    m_sessionId = 0;
    if (abandoned()) {
        m_connection.close();
        return;
    }
    beginOutage(error.kind(), error.message(),
        failure == StatementFailure::Busy ? ConnectFailure::NothingThere : ConnectFailure::Other);
}

void StorageWorker::beginOutage(const QString &kind, const QString &message, ConnectFailure why)
{
    // Told once until the outbox is delivered, however often the database comes and goes.
    if (!m_lossTold) {
        m_lossTold = true;
        m_deliveredSinceLoss = 0;
        m_lastRefusal = ConnectFailure::Other;
        emit databaseLost(kind, message);
    }
    noteRefusal(kind, message, why);
    m_keeper.away(why);
}

// A login the server refuses is told once, and tried rarely: a lockout policy counts tries.
void StorageWorker::noteRefusal(const QString &kind, const QString &message, ConnectFailure why)
{
    if (why == ConnectFailure::LoginRefused && m_lastRefusal != ConnectFailure::LoginRefused)
        emit loginRefused(kind, message);
    m_lastRefusal = why;
}

// The database answers again: the batch in doubt is looked up and the outbox goes out.
void StorageWorker::reopened()
{
    if (!m_linked || abandoned()) {
        m_keeper.close();
        return;
    }
    m_sessionId = m_connection.sessionId();
    if (!oldSessionEnded())
        return;
    m_lastRefusal = ConnectFailure::Other;
    m_checkInFlight = true;
    deliver();
}

void StorageWorker::noteBacklog()
{
    const qint64 waiting = qint64(m_memory.size()) + (m_outboxUsable ? m_outbox->count() : 0);
    if (waiting == m_lastBacklog)
        return;
    m_lastBacklog = waiting;
    emit backlogChanged(waiting);
}
