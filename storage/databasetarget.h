// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QString>

#include "connectionstring.h"
#include "temperaturetable.h"

// Where a connection string leads, in the terms of Qt SQL.
struct DatabaseTarget
{
    enum class Kind { SqliteFile, OdbcDataSource, SqlServer };

    Kind kind = Kind::SqlServer;
    QString driver; // "QSQLITE" or "QODBC"
    QString databaseName; // the file, or the ODBC connection string (it holds the password)
    QString connectOptions; // for QSqlDatabase::setConnectOptions
    QString password; // kept only to scrub it from driver messages
    // The connection string the login composes: what the system produces for this login. An
    // open connection is asked for a different one only by a changed login.
    QString connectionString;
    // The server as typed, split: host, and either the instance (host\instance, whose port
    // the SQL Server Browser tells) or the port (host,port). SQL Server only.
    QString host;
    QString instance;
    QString port;
    // The connection string's login part, to compose it again once the instance's port is
    // known.
    QString loginPart;
    // The ODBC data source and its driver, for a data source.
    QString dataSource;
    QString dataSourceDriver;
    // The server takes a run of statements as one batch of text (SQL Server through FreeTDS,
    // PostgreSQL through psqlODBC).
    TemperatureTable::BatchDialect batchDialect = TemperatureTable::BatchDialect::None;
};

// The registered name of the FreeTDS ODBC driver and the Debian package that brings it.
inline constexpr char kFreeTdsDriver[] = "FreeTDS";
inline constexpr char kFreeTdsPackage[] = "tdsodbc";
inline constexpr int kLoginTimeoutSeconds = 10;
inline constexpr int kQueryTimeoutSeconds = 30;
inline constexpr quint16 kSqlServerDefaultPort = 1433;

// The database every login leads to.
inline const QString kCatalog = QStringLiteral("Температура");

// The configured ODBC data sources: name → the driver they use.
using OdbcDataSources = QMap<QString, QString>;

// Decides from the login how to open the database:
//  - a server with "/" or starting with "file:" is an SQLite file;
//  - one naming a configured ODBC data source is opened through it;
//  - anything else is Microsoft SQL Server through the FreeTDS driver, without a DSN.
// Throws EDatabaseError for a login or password the target's driver cannot be given.
DatabaseTarget resolveDatabaseTarget(const LoginInput &input, const OdbcDataSources &dataSources);

// The FreeTDS connection string of a SQL Server target, reaching host at port (none: the
// driver's default).
QString sqlServerConnectionString(const DatabaseTarget &target, const QString &port);

// How an ODBC driver reads the values of a connection string. They do not agree: psqlODBC
// keeps the braces around a login and decodes "+" and "%xx" in a bare password; FreeTDS ends
// a braced value at the first "};" and never undoubles "}}".
enum class OdbcDialect { Standard, FreeTds, PsqlOdbc };
OdbcDialect dialectOfDriver(const QString &driver);

// The "KEY=value;" pairs that give the driver this login, each value written the way the
// driver reads it back exactly. Throws EDatabaseError when the driver has no way to read it.
QString odbcLoginPart(OdbcDialect dialect, const QString &login, const QString &password);
// One value for any other key, quoted for the dialect where it needs it.
QString odbcValue(OdbcDialect dialect, const QString &value);

// Which database a target's readings are for, the same whatever login or spelling leads there:
// "sqlite:" and the file's real path; "odbc:" with the data source's driver, server, port and
// database as odbc.ini gives them; "sqlserver://" with the host in lower case and its port
// (1433 when none is given) or its instance, and the database. Never the login or password.
QString targetIdentity(const DatabaseTarget &target);
