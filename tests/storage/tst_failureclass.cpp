// SPDX-License-Identifier: MIT
#include <failureclass.h>

#include <QTest>

using Dialect = TemperatureTable::BatchDialect;
// Q_DECLARE_METATYPE lets these enums serve as test columns for addColumn and QFETCH.
Q_DECLARE_METATYPE(StatementFailure)
Q_DECLARE_METATYPE(ConnectFailure)
Q_DECLARE_METATYPE(TemperatureTable::BatchDialect)

// The answers below are the drivers' own, as they reached Pirolan: SQLite through Qt, PostgreSQL
// through psqlODBC, SQL Server and a T-SQL engine (Babelfish) through FreeTDS.
class tst_FailureClass : public QObject
{
    Q_OBJECT
private slots:
    void statementFailures_data();
    void statementFailures();
    void connectFailures_data();
    void connectFailures();
};

// Each row holds a dialect, whether the connection is SQLite, the SQLSTATE, the driver's native
// code, the message text and the expected class.
void tst_FailureClass::statementFailures_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<bool>("sqlite");
    QTest::addColumn<QString>("sqlState");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<StatementFailure>("expected");
    const auto value = StatementFailure::ValueRefused;
    const auto outage = StatementFailure::Outage;
    const auto busy = StatementFailure::Busy;

    // SQLite rows have no SQLSTATE and use Dialect::None with the sqlite flag set, so only the
    // native code and the text remain to classify by.
    QTest::newRow("sqlite: datatype mismatch") << Dialect::None << true << ""
                                               << "20"
                                               << "datatype mismatch" << value;
    // 275 is an SQLite extended result code, 256 + 19, where 19 is the primary constraint code.
    // The check failure is still expected as a refused value.
    QTest::newRow("sqlite: CHECK constraint") << Dialect::None << true << ""
                                              << "275"
                                              << "CHECK constraint failed" << value;
    // SQLite code 5 (busy) and code 6 (locked) are both expected as Busy.
    QTest::newRow("sqlite: database is locked") << Dialect::None << true << ""
                                                << "5"
                                                << "database is locked" << busy;
    QTest::newRow("sqlite: table locked") << Dialect::None << true << ""
                                          << "6"
                                          << "database table is locked" << busy;
    // A full disk (13), a read-only file (8) and a missing table under the generic code 1 are all
    // expected as Outage, not as a refused value.
    QTest::newRow("sqlite: disk full") << Dialect::None << true << ""
                                       << "13"
                                       << "database or disk is full" << outage;
    QTest::newRow("sqlite: read-only file") << Dialect::None << true << ""
                                            << "8"
                                            << "attempt to write a readonly database" << outage;
    QTest::newRow("sqlite: no such table") << Dialect::None << true << ""
                                           << "1"
                                           << "no such table: Темп" << outage;

    // Every PostgreSQL statement row here carries native code 7, except the lost connection with
    // 35. The SQLSTATE is what tells these rows apart.
    const Dialect pg = Dialect::PostgreSql;
    // The classes 22 (data exception) and 23 (integrity constraint) are expected as a refused
    // value.
    QTest::newRow("postgresql: not a number")
        << pg << false << "22P02"
        << "7"
        << "ERROR: invalid input syntax for type double precision: \"abc\"" << value;
    QTest::newRow("postgresql: NOT NULL") << pg << false << "23502"
                                          << "7"
                                          << "null value in column violates not-null" << value;
    // A value cut at a NUL reaches the server as a syntax error, 42601. It is expected as Outage,
    // not as a refused value.
    QTest::newRow("postgresql: text cut at a NUL")
        << pg << false << "42601"
        << "7"
        << "ERROR: unterminated quoted string at or near" << outage;
    QTest::newRow("postgresql: right revoked")
        << pg << false << "42501"
        << "7"
        << "ERROR: permission denied for table Темп" << outage;
    QTest::newRow("postgresql: table renamed")
        << pg << false << "42P01"
        << "7"
        << "ERROR: relation \"Темп\" does not exist" << outage;
    // 40P01 is expected as Busy. 42501, 42P01, 08S01 and 53100 are all expected as Outage.
    QTest::newRow("postgresql: deadlock") << pg << false << "40P01"
                                          << "7"
                                          << "ERROR: deadlock detected" << busy;
    QTest::newRow("postgresql: connection lost")
        << pg << false << "08S01"
        << "35"
        << "Could not send Query(connection dead)" << outage;
    QTest::newRow("postgresql: disk full") << pg << false << "53100"
                                           << "7"
                                           << "ERROR: could not extend file" << outage;

    // Several SQL Server rows share SQLSTATE 42000. The native number separates 8114 (a refused
    // value) from 105, 229 and 9002 (outage).
    const Dialect tds = Dialect::SqlServer;
    QTest::newRow("sqlserver: 8114 under 42000")
        << tds << false << "42000"
        << "8114"
        << "Error converting data type varchar to float." << value;
    QTest::newRow("sqlserver: 245 under 22018")
        << tds << false << "22018"
        << "245"
        << "Conversion failed when converting the varchar value" << value;
    // Babelfish reports its own number and PostgreSQL's wording under 42000, and the row still
    // expects a refused value.
    QTest::newRow("babelfish: its own number, under 42000")
        << tds << false << "42000"
        << "33557097"
        << "invalid input syntax for type double precision: \"abc\"" << value;
    QTest::newRow("sqlserver: text cut at a NUL")
        << tds << false << "42000"
        << "105"
        << "Unclosed quotation mark after the character string" << outage;
    QTest::newRow("sqlserver: insert right denied")
        << tds << false << "42000"
        << "229"
        << "The INSERT permission was denied on the object 'Темп'" << outage;
    QTest::newRow("sqlserver: table renamed") << tds << false << "42S02"
                                              << "208"
                                              << "Invalid object name 'Темп'." << outage;
    // A deadlock victim under 40001 and a lock timeout under the general HY000 (1222) are both
    // expected as Busy.
    QTest::newRow("sqlserver: deadlock victim") << tds << false << "40001"
                                                << "1205"
                                                << "Transaction was deadlocked" << busy;
    QTest::newRow("sqlserver: lock timeout") << tds << false << "HY000"
                                             << "1222"
                                             << "Lock request time out period exceeded." << busy;
    QTest::newRow("sqlserver: log full") << tds << false << "42000"
                                         << "9002"
                                         << "The transaction log for database is full" << outage;
    // A statement timeout, HYT00 with native code 0, is expected as Outage, not as Busy.
    QTest::newRow("sqlserver: statement timed out") << tds << false << "HYT00"
                                                    << "0"
                                                    << "Timeout expired" << outage;
}

void tst_FailureClass::statementFailures()
{
    QFETCH(Dialect, dialect);
    QFETCH(bool, sqlite);
    QFETCH(QString, sqlState);
    QFETCH(QString, code);
    QFETCH(QString, text);
    QFETCH(StatementFailure, expected);
    // The braced failure is ordered as SQLSTATE, native code, text.
    QCOMPARE(classifyFailure(dialect, sqlite, { sqlState, code, text }), expected);
}

// Connect failures are classified from the native code and text only. The PostgreSQL rows carry an
// empty code, so their text alone decides the class.
void tst_FailureClass::connectFailures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ConnectFailure>("expected");
    const auto nothing = ConnectFailure::NothingThere;
    const auto refused = ConnectFailure::LoginRefused;
    // A login that fails and a database that cannot be opened are both LoginRefused.
    QTest::newRow("sqlserver: login failed") << "18456"
                                             << "Login failed for user 'sa'." << refused;
    QTest::newRow("sqlserver: no database") << "4060"
                                            << "Cannot open database" << refused;
    QTest::newRow("postgresql: wrong password")
        << ""
        << "FATAL: password authentication failed for user \"pirolan\"" << refused;
    QTest::newRow("postgresql: no database")
        << ""
        << "FATAL: database \"Температура\" does not exist" << refused;
    // FreeTDS codes 20009 and 20013, and the PostgreSQL refused-connection and unknown-host texts,
    // are all NothingThere.
    QTest::newRow("freetds: unable to connect") << "20009"
                                                << "Unable to connect: Adaptive Server "
                                                   "is unavailable or does not exist"
                                                << nothing;
    QTest::newRow("freetds: unknown host") << "20013"
                                           << "Unknown host machine name." << nothing;
    QTest::newRow("postgresql: refused")
        << ""
        << "could not connect to server: Connection refused" << nothing;
    QTest::newRow("postgresql: unknown host")
        << ""
        << "could not translate host name \"db1\" to address" << nothing;
    // A login timeout with code 0 matches neither class and is expected as Other.
    QTest::newRow("freetds: login timed out") << "0"
                                              << "Login timeout expired" << ConnectFailure::Other;
}

void tst_FailureClass::connectFailures()
{
    QFETCH(QString, code);
    QFETCH(QString, text);
    QFETCH(ConnectFailure, expected);
    QCOMPARE(classifyConnectFailure(code, text), expected);
}

// Unlike the two other test programs, this one runs with no application object at all.
QTEST_APPLESS_MAIN(tst_FailureClass)
#include "tst_failureclass.moc"
