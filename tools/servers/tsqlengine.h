// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A Babelfish server of the caller's own: a PostgreSQL with extensions that speak SQL Server's
// protocol (TDS) and T-SQL, with the database Температура and the table of sql/sqlserver.sql.
// The build comes as an archive in the folder PIROLAN_TSQL_ENGINE names (by default
// shared/tsql-engine beside the source tree), unpacked once into the build folder. Each
// object starts a server on free ports, and stops and removes it when it goes.
class TsqlEngine
{
public:
    TsqlEngine() = default;
    ~TsqlEngine();
    TsqlEngine(const TsqlEngine &) = delete;
    TsqlEngine &operator=(const TsqlEngine &) = delete;

    // The folder of the archive and its scripts; empty, with the reason, when there is none.
    static QString folder(QString *why);

    // Unpacks the engine if it is not yet, starts the server and makes the database and the
    // table; with tls, a self-signed certificate and TLS offered. Blocks for seconds. Empty
    // when done, otherwise what went wrong.
    QString start(bool tls = false);
    bool running() const { return m_ready; }

    quint16 port() const { return m_port; }
    // As the operator types it: "127.0.0.1,port".
    QString server() const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // The server's certificate, when started with tls.
    QString certificate() const;
    // An ODBC connection string through FreeTDS, for a connection of the caller's own.
    QString connectionString(const QString &database = QStringLiteral("Температура")) const;
    // Runs T-SQL batches as the administrator, each on its own, in the database (none: the
    // server's default); empty when all ran, otherwise the first failure.
    QString run(const QStringList &batches,
        const QString &database = QStringLiteral("Температура")) const;

    // Runs SQL on the engine's PostgreSQL side (its own catalog: pg_stat_ssl, ...) as the
    // cluster's owner; the rows' values, one line each, or nothing when it failed.
    std::optional<QStringList> postgresQuery(const QString &sql) const;

    // An outage: the server stopped (every connection dropped), and started again with the
    // same data on the same ports. Empty when done.
    QString stop();
    QString restart();
    // The same, as a program to run aside (for a caller that waits for no one): bash, the
    // arguments and the environment it needs. Empty program when the engine is not here.
    struct Invocation
    {
        QString program;
        QStringList arguments;
        QProcessEnvironment environment;
    };
    Invocation stopInvocation() const;
    Invocation restartInvocation() const;
    // A hang: every process of the server stopped (SIGSTOP), and continued.
    QString pause();
    void resume();

private:
    QString prefix(QString *why) const;
    Invocation invocation(const QString &script, const QStringList &arguments, QString *why) const;
    QString runScript(const Invocation &invocation) const;
    QString makeDatabase() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataFolder;
    quint16 m_port = 0;
    bool m_ready = false;
    bool m_tls = false;
    quint16 m_postgresPort = 0;
    QString m_user = QStringLiteral("bbf_admin");
    QString m_password;
    QList<qint64> m_paused;
};
