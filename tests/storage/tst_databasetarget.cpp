// SPDX-License-Identifier: MIT
#include <databasetarget.h>

#include <pirolan/pirolanerror.h>

#include <QTest>

// Tests how resolveDatabaseTarget turns a login into a Qt driver name, a database name, connect
// options and a kept password. It also checks which logins it refuses.
class tst_DatabaseTarget : public QObject
{
    Q_OBJECT
private slots:
    void resolve_data();
    void resolve();
    void loginsNoDriverCanRead_data();
    void loginsNoDriverCanRead();
};

void tst_DatabaseTarget::resolve_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("integrated");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("databaseName");
    QTest::addColumn<QString>("options");
    // The password kept to scrub driver messages: none where the target holds none.
    QTest::addColumn<QString>("keptPassword");

    // Kinds are carried as int, so the enum needs no metatype to sit in a test column.
    const int sqlite = int(DatabaseTarget::Kind::SqliteFile);
    const int dsn = int(DatabaseTarget::Kind::OdbcDataSource);
    const int mssql = int(DatabaseTarget::Kind::SqlServer);
    // Every SqlServer row expects this login timeout as its option and ends its database name with
    // tail.
    const QString timeout = "SQL_ATTR_LOGIN_TIMEOUT=10";
    const QString tail = "TDS_Version=7.4;ClientCharset=UTF-8;Timeout=30;";

    // A path gives the SQLite kind, whose database name is the path itself. The "pw" given is
    // neither used nor kept.
    QTest::newRow("path: SQLite file") << "/var/lib/pirolan/t.sqlite"
                                       << "pw" << false << sqlite << "QSQLITE"
                                       << "/var/lib/pirolan/t.sqlite"
                                       << ""
                                       << "";
    // The "file:" prefix is stripped, leaving a relative path as the database name.
    QTest::newRow("file: prefix") << "file:data/t.sqlite"
                                  << "" << false << sqlite << "QSQLITE"
                                  << "data/t.sqlite"
                                  << ""
                                  << "";
    QTest::newRow("configured data source") << "Station"
                                            << "pw" << false << dsn << "QODBC"
                                            << "Station;DATABASE=Температура;UID=sa;PWD={pw};"
                                            << ""
                                            << "pw";
    // Unlike the row above, the expected text here opens with an explicit "DSN=" key. The password
    // that looks like a key is braced all the same.
    QTest::newRow("data source, password that looks like a key")
        << "Station"
        << "xSERVER=y" << false << dsn << "QODBC"
        << "DSN=Station;DATABASE=Температура;UID=sa;PWD={xSERVER=y};"
        << ""
        << "xSERVER=y";
    // psqlODBC reads a bare "+" as a space and "%41" as "A": the password always goes braced.
    QTest::newRow("data source, PostgreSQL, password with + and %")
        << "Station"
        << "a+b%41}" << false << dsn << "QODBC"
        << "Station;DATABASE=Температура;UID=sa;PWD={a+b%41}}};"
        << ""
        << "a+b%41}";
    // FreeTDS takes a bare value up to ";" as it stands, "}" and "=" included.
    QTest::newRow("data source through FreeTDS") << "Other"
                                                 << "a}b=c" << false << dsn << "QODBC"
                                                 << "Other;DATABASE=Температура;UID=sa;PWD=a}b=c;"
                                                 << ""
                                                 << "a}b=c";
    // The source is listed as "Station" but typed as "station". It still resolves as a data source
    // and keeps the case as typed. Integrated login drops UID, PWD and the kept password.
    QTest::newRow("data source, integrated login") << "station"
                                                   << "pw" << true << dsn << "QODBC"
                                                   << "station;DATABASE=Температура;"
                                                   << ""
                                                   << "";
    // A name that is neither a path nor a listed data source goes to SQL Server through FreeTDS.
    // The backslash instance stays inside SERVER.
    QTest::newRow("host\\instance")
        << "db1\\SQLEXPRESS"
        << "pw" << false << mssql << "QODBC"
        << "DRIVER=FreeTDS;SERVER=db1\\SQLEXPRESS;DATABASE=Температура;UID=sa;PWD=pw;" + tail
        << timeout << "pw";
    // The port after the comma is split off into its own PORT key.
    QTest::newRow("host,port skips the browser lookup")
        << "10.0.0.5,1433"
        << "pw" << false << mssql << "QODBC"
        << "DRIVER=FreeTDS;SERVER=10.0.0.5;PORT=1433;DATABASE=Температура;UID=sa;"
           "PWD=pw;"
            + tail
        << timeout << "pw";
    // Integrated login becomes Trusted_Connection=Yes, with no UID or PWD. No password is kept.
    QTest::newRow("integrated login: Kerberos")
        << "db1"
        << "pw" << true << mssql << "QODBC"
        << "DRIVER=FreeTDS;SERVER=db1;DATABASE=Температура;Trusted_Connection=Yes;" + tail
        << timeout << "";
    // FreeTDS ends a braced value at the first "};" and never undoubles "}}".
    QTest::newRow("braces and semicolons reach the driver whole")
        << "db1"
        << "a}b;PWD=x" << false << mssql << "QODBC"
        << "DRIVER=FreeTDS;SERVER=db1;DATABASE=Температура;UID=sa;PWD={a}b;PWD=x};" + tail
        << timeout << "a}b;PWD=x";
}

void tst_DatabaseTarget::resolve()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(bool, integrated);
    QFETCH(int, kind);
    QFETCH(QString, driver);
    QFETCH(QString, databaseName);
    QFETCH(QString, options);
    QFETCH(QString, keptPassword);

    // Every resolve row logs in as "sa", so UID=sa is fixed in the expected text.
    const LoginInput login { server, "sa", password, integrated };
    // The driver name of each source decides the password quoting. Station's PostgreSQL driver
    // gets braces, and Other's FreeTDS driver gets a bare value.
    const DatabaseTarget target = resolveDatabaseTarget(
        login, { { "Station", "PostgreSQL Unicode" }, { "Other", "FreeTDS" } });
    QCOMPARE(int(target.kind), kind);
    QCOMPARE(target.driver, driver);
    QCOMPARE(target.databaseName, databaseName);
    QCOMPARE(target.connectOptions, options);
    QCOMPARE(target.password, keptPassword);
    // An open connection is told apart from a changed login by this text.
    QCOMPARE(target.connectionString, composeConnectionString(login));
}

// Rows with an empty database name expect resolveDatabaseTarget to throw EDatabaseError. The
// others compare the database name it builds.
void tst_DatabaseTarget::loginsNoDriverCanRead_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("databaseName"); // empty: refused

    // The password holds "};", which FreeTDS would read as the end of a braced value, so the login
    // is refused.
    QTest::newRow("FreeTDS cannot be given \"};\"") << "db1"
                                                    << "sa"
                                                    << "a};b" << QString();
    // The same "};" is refused when it sits in the login rather than in the password.
    QTest::newRow("nor a login with it") << "db1"
                                         << "x};y"
                                         << "pw" << QString();
    // psqlODBC keeps a login's braces; libpq is given it directly instead, quoted its way.
    QTest::newRow("PostgreSQL login with ; { } ' \\")
        << "Station"
        << "{o'k;\\}"
        << "pw"
        << "Station;DATABASE=Температура;pqopt={user='{o\\'k;\\\\}}'};PWD={pw};";
}

void tst_DatabaseTarget::loginsNoDriverCanRead()
{
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, databaseName);
    const LoginInput input { server, login, password, false };
    // Only Station is listed here, so "db1" takes the SQL Server way.
    const OdbcDataSources sources { { "Station", "PostgreSQL Unicode" } };
    if (databaseName.isEmpty()) {
        try {
            resolveDatabaseTarget(input, sources);
            // This is reached only when resolving did not throw.
            QFAIL("not refused");
        } catch (const EDatabaseError &error) {
            // The refusal must name the sequence "};" in guillemets. On a failure, the message is
            // printed.
            QVERIFY2(error.message().contains("«};»"), qPrintable(error.message()));
            // The message must not echo the password it refused.
            QVERIFY(!error.message().contains(password));
        }
        return;
    }
    QCOMPARE(resolveDatabaseTarget(input, sources).databaseName, databaseName);
}

QTEST_GUILESS_MAIN(tst_DatabaseTarget)
#include "tst_databasetarget.moc"
