// SPDX-License-Identifier: MIT
#pragma once

#include "databasetarget.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class QSqlQuery;

using Bindings = QList<std::pair<QString, QVariant>>;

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

    // Opens the target. With the connection open, the same connection string changes nothing
    // and a different one is refused (EDatabaseError), as the connection component always did.
    void open(const DatabaseTarget &target);
    // Closing a closed connection does nothing.
    void close();
    bool isOpen() const;

    // Runs a statement that returns no rows: close its result, bind, execute.
    void execute(const QString &text, const Bindings &bindings = {});
    // Sends a batch of statements as it stands, in one round trip, and reads every answer
    // to it, so an error in any of its statements is thrown.
    void executeBatch(const QString &text);
    // Whether runs of statements go to this server as one batch (SQL Server, via FreeTDS).
    bool takesBatches() const { return m_takesBatches; }

    void beginTransaction();
    void commit();
    void rollback();

private:
    void openDriver(const DatabaseTarget &target);
    void checkTable(const DatabaseTarget &target);
    QString scrubbed(QString message) const;
    QSqlQuery &prepared(const QString &text);
    void forget(const QString &text);

    QString m_name;
    QString m_connectionString;
    QString m_password;
    bool m_takesBatches = false;
    // The prepared statements of this connection, one per statement text.
    std::vector<std::pair<QString, std::unique_ptr<QSqlQuery>>> m_statements;
};
