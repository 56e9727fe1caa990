// SPDX-License-Identifier: MIT
// Databases for the tests: a fresh SQLite file from sql/, and the PostgreSQL server that
// scripts/test starts, reached through a DSN written for the test.
#pragma once

#include <connectionstring.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace TestDatabase {

inline constexpr char kDataSource[] = "PirolanTest";

inline bool postgresAvailable()
{
    return qEnvironmentVariableIsSet("PIROLAN_PG_PORT");
}

inline QString postgresPassword()
{
    QFile file(qEnvironmentVariable("PIROLAN_PG_PASSWORD_FILE"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Writes a user odbc.ini naming the test server and points unixODBC at it. Call before the
// first ODBC use in the process.
inline void writeDataSource(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("odbc.ini"));
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly)) {
        QTest::qFail("cannot write odbc.ini", __FILE__, __LINE__);
        return;
    }
    ini.write(QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=%2\nPort=%3\n"
                             "Database=Температура\n")
                  .arg(QLatin1String(kDataSource), qEnvironmentVariable("PIROLAN_PG_HOST"),
                      qEnvironmentVariable("PIROLAN_PG_PORT"))
                  .toUtf8());
    qputenv("ODBCINI", QFile::encodeName(path));
}

// A new SQLite file holding the table.
inline QString createSqliteFile(const QTemporaryDir &dir, const QString &name = "t.sqlite")
{
    const QString path = dir.filePath(name);
    QProcess sqlite;
    sqlite.setStandardInputFile(QStringLiteral(PIROLAN_SOURCE_DIR "/sql/sqlite.sql"));
    sqlite.start(QStringLiteral("sqlite3"), { path });
    if (!sqlite.waitForFinished(10000) || sqlite.exitCode() != 0)
        QTest::qFail("sqlite3 failed to create the table", __FILE__, __LINE__);
    return path;
}

// The login that leads to the test's database.
inline LoginInput loginFor(const QString &backend, const QString &sqliteFile)
{
    if (backend == QLatin1String("sqlite"))
        return { sqliteFile, "sa", "", false };
    return { QLatin1String(kDataSource), qEnvironmentVariable("PIROLAN_PG_USER"),
        postgresPassword(), false };
}

// A statement run as one, its rows read once: through FreeTDS a query run as a cursor is
// something only SQL Server itself takes (the T-SQL engine refuses most of them).
inline QSqlQuery forwardQuery(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.exec(statement);
    return query;
}

// Runs work on a connection of the calling thread to the test's database, apart from the
// one Pirolan's storage thread holds. For "sqlserver", sqliteFile is the stand-in's file; for
// "babelfish", the T-SQL engine's connection string.
inline void withTestConnection(const QString &backend, const QString &sqliteFile,
    const std::function<void(QSqlDatabase &)> &work)
{
    const QString name = QStringLiteral("test-side");
    {
        QSqlDatabase db;
        // The SQL Server stand-in keeps its table in an SQLite file: read it there, apart
        // from the driver under test.
        if (backend == QLatin1String("sqlite") || backend == QLatin1String("sqlserver")) {
            db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(sqliteFile);
        } else if (backend == QLatin1String("babelfish")) {
            // For the T-SQL engine, the connection string of its administrator (TsqlEngine).
            db = QSqlDatabase::addDatabase("QODBC", name);
            db.setDatabaseName(sqliteFile);
        } else {
            db = QSqlDatabase::addDatabase("QODBC", name);
            db.setDatabaseName(
                QStringLiteral("%1;UID=%2;PWD=%3;")
                    .arg(QLatin1String(kDataSource), qEnvironmentVariable("PIROLAN_PG_USER"),
                        postgresPassword()));
        }
        // A fixture that fails fails the test that needs it, not the whole program.
        if (db.open())
            work(db);
        else
            QTest::qFail(qPrintable(QStringLiteral("test connection: ") + db.lastError().text()),
                __FILE__, __LINE__);
    }
    QSqlDatabase::removeDatabase(name);
}

// The stored T1 values in time order.
inline QList<double> storedValues(const QString &backend, const QString &sqliteFile)
{
    QList<double> values;
    withTestConnection(backend, sqliteFile, [&](QSqlDatabase &db) {
        QSqlQuery query = forwardQuery(db, QStringLiteral("SELECT Темп_Улица FROM Темп ORDER BY Время"));
        while (query.next())
            values.append(query.value(0).toDouble());
    });
    return values;
}

inline void emptyTable(const QString &backend, const QString &sqliteFile)
{
    withTestConnection(backend, sqliteFile,
        [](QSqlDatabase &db) { forwardQuery(db, QStringLiteral("DELETE FROM Темп")); });
}

} // namespace TestDatabase

// Skips the current row (only it) when it needs the PostgreSQL server and there is none.
#define PIROLAN_SKIP_WITHOUT_SERVER(backend)                                                       \
    do {                                                                                           \
        if ((backend) == QLatin1String("postgresql") && !TestDatabase::postgresAvailable())        \
            QSKIP("no PostgreSQL test server (scripts/test starts one)");                          \
    } while (false)
