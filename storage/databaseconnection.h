// SPDX-License-Identifier: MIT
#pragma once

#include "databasetarget.h"
#include "failureclass.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class QSqlError;
class QSqlQuery;

using Bindings = QList<std::pair<QString, QVariant>>;

// A connection left behind stuck in a driver call: whether it was left, and whether its call has
// come back since (its statement then is committed or not, for good).
struct LeftBehind
{
    std::atomic<bool> abandoned = false;
    std::atomic<bool> returned = false;
};

// The one database connection (ADOCon) and its statements (ADOQuery1). A QSqlDatabase may
// only be used by the thread that opened it: create, use and destroy this on one thread.
// Failures are thrown as PirolanError (EDatabaseError, EOleException), never with the
// password in their text.
class DatabaseConnection
{
public:
    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection &) = delete;
    DatabaseConnection &operator=(const DatabaseConnection &) = delete;

    // Opens the target; a SQL Server instance's port must be known already (the worker asks
    // the SQL Server Browser first). With the connection open, the same connection string changes
    // nothing and a different one is refused (EDatabaseError), as the connection component always
    // did.
    void open(const DatabaseTarget &target);
    // Closing a closed connection does nothing.
    void close();
    bool isOpen() const;

    // Runs a statement that returns no rows: close its result, bind, execute. Returns the
    // rows it changed, -1 where the driver does not tell.
    qint64 execute(const QString &text, const Bindings &bindings = {});
    // Sends a batch of statements as it stands, in one round trip, and reads every answer
    // to it, so an error in any of its statements is thrown. Returns the rows its first
    // statement changed, -1 where the driver does not tell.
    qint64 executeBatch(const QString &text);
    // Whether runs of statements go to this server as one batch of text, and in which form.
    bool takesBatches() const { return m_batchDialect != TemperatureTable::BatchDialect::None; }
    TemperatureTable::BatchDialect batchDialect() const { return m_batchDialect; }

    // Set from another thread when this connection is left behind stuck in a driver call:
    // whatever the call answers when it returns is taken as a lost connection.
    void setAbandonedFlag(std::shared_ptr<LeftBehind> flag) { m_abandoned = std::move(flag); }
    // The server's number for this session (PostgreSQL's backend pid, SQL Server's @@SPID), or 0.
    qint64 sessionId() const { return m_sessionId; }
    // Whether a session this client left behind has ended; it is asked to end first, so that a
    // statement it still holds cannot commit after the batch in doubt was looked up.
    bool sessionGone(qint64 session);

    // Why the last open failed.
    ConnectFailure lastOpenFailure() const { return m_lastOpenFailure; }

    // What the last failure of a statement means for the statements waiting behind it.
    StatementFailure lastFailure();
    // Whether the database is still the one opened: an SQLite file deleted or replaced since
    // would take writes that nobody ever reads.
    bool stillThere() const;
    // How many rows hold this time (ISO text) and this value (T1 as received).
    qint64 rowsAt(const QString &time, const QString &t1);
    // The time of the table's oldest row (ISO text), empty for an empty table; and how many
    // rows hold a time.
    QString oldestTime();
    qint64 rowsAtTime(const QString &time);
    // How many rows the table holds.
    qint64 rowCount();
    // T1 of the rows from since up to before (ISO texts), as (ms since the epoch, value), in
    // time order: the newest most of them. Rows whose T1 is no number are left out.
    QList<QPair<qint64, double>> history(const QString &since, const QString &before, int most);

    void beginTransaction();
    void commit();
    void rollback();

private:
    // The first column of the one row a statement gives.
    QVariant singleValue(const QString &statement);
    void openDriver(const DatabaseTarget &target);
    void checkTable(const DatabaseTarget &target);
    QString scrubbed(QString message) const;
    QString failureMessage(const QSqlError &error) const;
    void remember(const QSqlQuery &query);
    void throwIfAbandoned() const;
    void readSessionId();
    [[noreturn]] void fail(const QSqlQuery &query);
    bool answers();
    bool runWithTexts(
        QSqlQuery &query, const QString &statement, const QString &first, const QString &second);
    QSqlQuery &prepared(const QString &text);
    void forget(const QString &text);

    QString m_name;
    QString m_connectionString;
    QString m_password;
    TemperatureTable::BatchDialect m_batchDialect = TemperatureTable::BatchDialect::None;
    bool m_sqlite = false;
    QString m_file;
    quint64 m_fileIdentity = 0;
    // The last failure: the ODBC SQLSTATE, or the driver's own code (SQLite's result code).
    DriverAnswer m_lastAnswer;
    std::shared_ptr<LeftBehind> m_abandoned;
    qint64 m_sessionId = 0;
    ConnectFailure m_lastOpenFailure = ConnectFailure::Other;
    // The prepared statements of this connection, one per statement text.
    std::vector<std::pair<QString, std::unique_ptr<QSqlQuery>>> m_statements;
};
