// SPDX-License-Identifier: MIT
#include "storageworker.h"

#include "odbccatalog.h"
#include "temperaturetable.h"

#include <pirolan/pirolanerror.h>

StorageWorker::StorageWorker(QObject *parent)
    : QObject(parent)
{ }

StorageWorker::~StorageWorker() = default;

void StorageWorker::ConnectDatabase(const LoginInput &input, quint64 attempt)
{
    enqueue({ Request::Kind::Connect, input, attempt });
}

void StorageWorker::DisconnectDatabase()
{
    enqueue({ Request::Kind::Disconnect });
}

void StorageWorker::store(const QDateTime &moment, const QString &t1)
{
    enqueue({ Request::Kind::Store, {}, 0, moment, t1 });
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
    while (!m_queue.empty()) {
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
            m_connection.close();
            emit disconnected();
            break;
        case Request::Kind::Clear:
            clearNow();
            break;
        default:
            break;
        }
    }
}

void StorageWorker::connectNow(const Request &request)
{
    try {
        m_connection.open(resolveDatabaseTarget(request.login, OdbcCatalog::dataSources()));
        emit connected(request.attempt);
    } catch (const PirolanError &error) {
        m_connection.close();
        emit connectFailed(request.attempt, error.kind(), error.message());
    }
}

void StorageWorker::clearNow()
{
    try {
        if (m_connection.takesBatches())
            m_connection.executeBatch(TemperatureTable::kClear);
        else
            m_connection.execute(TemperatureTable::kClear);
        emit tableCleared();
    } catch (const PirolanError &error) {
        emit clearFailed(error.kind(), error.message());
    }
}

void StorageWorker::runStatements(const std::vector<Request> &run)
{
    std::size_t next = 0;
    while (next < run.size())
        next = m_connection.takesBatches() ? runBatch(run, next) : runTransaction(run, next);
}

// Sends the statements of run from first on, at most kMostStatementsPerTransaction of them,
// to the server as one batch, and returns where the next begins: one round trip for the
// whole run, committed together. A batch the server refuses is undone whole by the server;
// its statements are then sent one by one, so a refused statement fails alone.
std::size_t StorageWorker::runBatch(const std::vector<Request> &run, std::size_t first)
{
    const std::size_t end = std::min(run.size(), first + kMostStatementsPerTransaction);
    std::vector<TemperatureTable::Statement> statements;
    QStringList committed;
    for (std::size_t i = first; i < end; ++i) {
        if (isNoReading(run[i]))
            continue; // refused below, alone, without a statement
        statements.push_back(tableStatement(run[i]));
        if (run[i].kind == Request::Kind::Store)
            committed.append(run[i].t1);
    }
    bool sent = true;
    try {
        if (!statements.empty())
            m_connection.executeBatch(TemperatureTable::sqlServerBatch(statements));
    } catch (const PirolanError &) {
        sent = false;
    }
    if (!sent) {
        committed.clear();
        for (std::size_t i = first; i < end; ++i) {
            if (runStatement(run[i]) && run[i].kind == Request::Kind::Store)
                committed.append(run[i].t1);
        }
    } else {
        for (std::size_t i = first; i < end; ++i) {
            if (isNoReading(run[i]))
                runStatement(run[i]);
        }
    }
    if (!committed.isEmpty())
        emit readingsCommitted(committed);
    return end;
}

TemperatureTable::Statement StorageWorker::tableStatement(const Request &request)
{
    if (request.kind == Request::Kind::DeleteOldest)
        return { TemperatureTable::Statement::Kind::DeleteOldest };
    return { TemperatureTable::Statement::Kind::Store, TemperatureTable::timeText(request.moment),
        request.t1 };
}

// Runs the statements of run from first on in one transaction, until the run ends or
// kMostStatementsPerTransaction have run, and returns where the next begins. The cap keeps
// the first readings of a long burst to a slow server from waiting for the last ones; a
// burst of fewer statements costs one commit.
std::size_t StorageWorker::runTransaction(const std::vector<Request> &run, std::size_t first)
{
    QStringList committed;
    const auto isStore
        = [](const Request &request) { return request.kind == Request::Kind::Store; };
    if (run.size() - first == 1) {
        if (runStatement(run[first]) && isStore(run[first]))
            emit readingsCommitted({ run[first].t1 });
        return first + 1;
    }
    std::size_t end = first;
    try {
        m_connection.beginTransaction();
        while (end < run.size()) {
            const Request &request = run[end++];
            if (!isNoReading(request)) { // refused below, alone, without a statement
                execute(request);
                if (isStore(request))
                    committed.append(request.t1);
            }
            if (end - first >= kMostStatementsPerTransaction)
                break;
        }
        m_connection.commit();
    } catch (const PirolanError &) {
        // Some servers (PostgreSQL) abort the whole transaction on one failed statement.
        // Undo it and redo its statements one by one, each committed on its own, so a
        // refused statement fails alone and the others stay.
        m_connection.rollback();
        if (end == first)
            end = run.size(); // no transaction at all: every statement tells its own failure
        committed.clear();
        for (std::size_t i = first; i < end; ++i) {
            if (runStatement(run[i]) && isStore(run[i]))
                committed.append(run[i].t1);
        }
        if (!committed.isEmpty())
            emit readingsCommitted(committed);
        return end;
    }
    // The commit went through: what was refused without a statement is told now, in order.
    for (std::size_t i = first; i < end; ++i) {
        if (isNoReading(run[i]))
            runStatement(run[i]);
    }
    if (!committed.isEmpty())
        emit readingsCommitted(committed);
    return end;
}

// Stores and deletes: a run of them is committed together.
bool StorageWorker::isStatement(const Request &request)
{
    return request.kind == Request::Kind::Store || request.kind == Request::Kind::DeleteOldest;
}

// An empty first field would be stored as 0 by a lenient server: it is no reading.
bool StorageWorker::isNoReading(const Request &request)
{
    return request.kind == Request::Kind::Store && request.t1.isEmpty();
}

void StorageWorker::execute(const Request &request)
{
    if (isNoReading(request))
        throw EDatabaseError(QStringLiteral("Поле T1 пусто, показание не записано"));
    if (m_connection.takesBatches()) {
        m_connection.executeBatch(TemperatureTable::sqlServerBatch({ tableStatement(request) }));
        return;
    }
    if (request.kind == Request::Kind::DeleteOldest) {
        m_connection.execute(TemperatureTable::kDeleteOldest);
        return;
    }
    m_connection.execute(TemperatureTable::kStore,
        { { QStringLiteral(":DataTime"), TemperatureTable::timeText(request.moment) },
            { QStringLiteral(":T1"), request.t1 } });
}

bool StorageWorker::runStatement(const Request &request)
{
    try {
        execute(request);
        return true;
    } catch (const PirolanError &error) {
        if (request.kind == Request::Kind::DeleteOldest)
            emit deleteOldestFailed(error.kind(), error.message());
        else
            emit storeFailed(error.kind(), error.message());
        return false;
    }
}
