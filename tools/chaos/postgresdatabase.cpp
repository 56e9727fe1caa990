// SPDX-License-Identifier: MIT
#include "postgresdatabase.h"

#include <clusterprocesses.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>

#include <csignal>
#include <sys/types.h>

namespace {

// One named connection serves setUp and readTable; the destructor removes it.
const QString kPostgresConnection = QStringLiteral("chaos-postgresql");
const QString kDataSource = QStringLiteral("PirolanChaos");

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Read again on each call and trimmed, so a trailing newline in the file is not part of the
// password. The result is empty when the file cannot be opened.
QString password()
{
    QFile file(env("PIROLAN_PG_PASSWORD_FILE"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

PostgresDatabase::PostgresDatabase(const QString &folder, QObject *parent)
    : DatabaseControl(parent)
    , m_odbcIni(QDir(folder).filePath(QStringLiteral("odbc.ini")))
{ }

PostgresDatabase::~PostgresDatabase()
{
    // A cluster left stopped would hang whoever comes next.
    for (const qint64 pid : std::as_const(m_stopped))
        ::kill(pid_t(pid), SIGCONT);
    QSqlDatabase::removeDatabase(kPostgresConnection);
}

// Every variable is checked, so all missing names are reported at once, for example
// "PIROLAN_PG_PORT, PIROLAN_PG_DATA". The result is empty only when all six are set.
QString PostgresDatabase::missingEnvironment()
{
    QStringList missing;
    for (const char *name : { "PIROLAN_PG_HOST", "PIROLAN_PG_PORT", "PIROLAN_PG_USER",
             "PIROLAN_PG_PASSWORD_FILE", "PIROLAN_PG_CONTROL", "PIROLAN_PG_DATA" }) {
        if (qEnvironmentVariableIsEmpty(name))
            missing << QString::fromLatin1(name);
    }
    return missing.join(QStringLiteral(", "));
}

QString PostgresDatabase::setUp(qint64 windowRows)
{
    QFile ini(m_odbcIni);
    // WriteOnly truncates the file, so the file holds only the single data source section written
    // below.
    if (!ini.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + m_odbcIni;
    ini.write(QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=%2\nPort=%3\n"
                             "Database=Температура\n")
                  .arg(kDataSource, env("PIROLAN_PG_HOST"), env("PIROLAN_PG_PORT"))
                  .toUtf8());
    ini.close();
    // The run's own connection reads the same data source as the logger.
    qputenv("ODBCINI", QFile::encodeName(m_odbcIni));
    // Opened only after ODBCINI is set, so the driver manager finds the data source just written.
    if (const QString failure = open(); !failure.isEmpty())
        return failure;
    QSqlDatabase db = QSqlDatabase::database(kPostgresConnection, false);
    const QString failure = fillWindow(db, windowRows);
    // Closed after the window is filled, so no session of the harness stays on the server during
    // the run.
    db.close();
    return failure;
}

QString PostgresDatabase::open()
{
    // A second call reuses the registered connection instead of adding one under the same name.
    QSqlDatabase db = QSqlDatabase::contains(kPostgresConnection)
        ? QSqlDatabase::database(kPostgresConnection, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kPostgresConnection);
    db.setDatabaseName(
        QStringLiteral("%1;UID=%2;PWD=%3;").arg(kDataSource, env("PIROLAN_PG_USER"), password()));
    return db.open() ? QString() : db.lastError().text();
}

QStringList PostgresDatabase::loggerArguments() const
{
    // The logger gets the password file's path, never the password itself.
    return { QStringLiteral("--server"), kDataSource, QStringLiteral("--login"),
        env("PIROLAN_PG_USER"), QStringLiteral("--password-file"), passwordFile() };
}

QProcessEnvironment PostgresDatabase::loggerEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set explicitly, so the logger's environment does not depend on what this process's
    // environment holds at the time of the call.
    environment.insert(QStringLiteral("ODBCINI"), m_odbcIni);
    return environment;
}

QString PostgresDatabase::passwordFile() const
{
    return env("PIROLAN_PG_PASSWORD_FILE");
}

std::optional<QList<TableRow>> PostgresDatabase::readTable(QString *error)
{
    // Opened afresh, since the server may have been stopped and started while the run went on.
    if (const QString failure = open(); !failure.isEmpty()) {
        *error = failure;
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(kPostgresConnection, false);
    std::optional<QList<TableRow>> rows = selectTable(db, error);
    db.close();
    return rows;
}

void PostgresDatabase::doTakeAway(Done done)
{
    // runAside calls done once the control script has ended. Later steps wait for it.
    runAside(env("PIROLAN_PG_CONTROL"), { QStringLiteral("stop") }, std::move(done));
}

void PostgresDatabase::doBringBack(Done done)
{
    runAside(env("PIROLAN_PG_CONTROL"), { QStringLiteral("start") }, std::move(done));
}

void PostgresDatabase::doHang(Done done)
{
    QString error;
    const QList<qint64> processes = clusterProcesses(env("PIROLAN_PG_DATA"), &error);
    // With no process found, the step fails with clusterProcesses' reason.
    if (processes.isEmpty()) {
        done(error);
        return;
    }
    // The postmaster first, so it starts no backend that would be missed.
    for (const qint64 pid : processes) {
        // Only processes that were actually stopped are recorded, so resuming and the destructor
        // signal just those.
        if (::kill(pid_t(pid), SIGSTOP) == 0)
            m_stopped << pid;
    }
    done({});
}

void PostgresDatabase::doResume(Done done)
{
    for (const qint64 pid : std::as_const(m_stopped))
        ::kill(pid_t(pid), SIGCONT);
    // Cleared so the destructor does not continue these processes a second time.
    m_stopped.clear();
    done({});
}
