// SPDX-License-Identifier: MIT
// pirolan-logger end to end: the real program on a pseudo-terminal, into SQLite and
// PostgreSQL, stopped the way a service manager stops it.
#include <historyfile.h>
#include <privatepostgres.h>
#include <ptypair.h>
#include <testdatabase.h>
#include <testengine.h>

#include <outbox.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSecret = QStringLiteral("Pir0lan-secret-7f3a");

QByteArray numberedLine(int n)
{
    return QByteArray::number(n) + " 21.5 22.5 23.5 24.5\r";
}

// Whether the stored T1 are exactly 1..count, in order: nothing lost, nothing twice.
bool storedExactly(const QList<double> &values, int count)
{
    if (values.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        if (values[i] != i + 1)
            return false;
    }
    return true;
}

mode_t modeOf(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// Starts the logger as a normal user. Run as root, the test would see into every process
// and miss what a user's second logger sees of a first one that is not dumpable.
void startAsUser(QProcess &logger, const QStringList &arguments)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() == 0 && !setpriv.isEmpty()) {
        logger.start(setpriv,
            QStringList {
                "--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(PIROLAN_LOGGER) }
                + arguments);
    } else {
        logger.start(QStringLiteral(PIROLAN_LOGGER), arguments);
    }
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badOptionsEndAtOnce_data();
    void badOptionsEndAtOnce();
    void storesAndStopsCleanly_data();
    void storesAndStopsCleanly();
    void waitsForWhatIsNotThereYet_data();
    void waitsForWhatIsNotThereYet();
    void outboxCommands();
    void oneLoggerPerStateFolder();
    void summaryAtSigusr1();

private:
    // A logger on port into the backend's table, storing every reading.
    void startLogger(
        QProcess &logger, const QString &backend, const QString &port, const QString &server = {});
    void writeSecret(const QString &backend);
    bool pgControl(const char *what);
    void checkOutputClean(const QByteArray &output);

    PrivatePostgres m_postgres;
    TestEngine m_engine;
    QTemporaryDir m_dir;
    QString m_sqliteFile;
    QString m_stateFolder; // of the logger startLogger started last
    QString m_passwordFile;
    QString m_fifo;
};

void TestLogger::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A test here stops the server: a server of this program's own.
    QString error;
    if (!m_postgres.start(&error) && !error.isEmpty())
        QFAIL(qPrintable(error));
    if (TestDatabase::postgresAvailable())
        TestDatabase::writeDataSource(m_dir); // the child inherits ODBCINI
    m_passwordFile = m_dir.filePath(QStringLiteral("password"));
    m_fifo = m_dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
}

void TestLogger::writeSecret(const QString &backend)
{
    QFile file(m_passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // SQLite needs no password: any content shows whether it leaks into the output.
    const QString password = backend == QLatin1String("postgresql")
        ? TestDatabase::postgresPassword()
        : backend == QLatin1String("babelfish") ? m_engine->password()
                                                : kSecret;
    file.write(password.toUtf8() + "\n");
}

void TestLogger::startLogger(
    QProcess &logger, const QString &backend, const QString &port, const QString &server)
{
    writeSecret(backend);
    const QString login = backend == QLatin1String("postgresql")
        ? qEnvironmentVariable("PIROLAN_PG_USER")
        : backend == QLatin1String("babelfish") ? m_engine->user()
                                                : QStringLiteral("sa");
    const QString where = backend == QLatin1String("babelfish")
        ? m_engine->server()
        : TestDatabase::loginFor(backend, m_sqliteFile).server;
    m_stateFolder = m_dir.filePath(
        QStringLiteral("state-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    logger.setProgram(QStringLiteral(PIROLAN_LOGGER));
    logger.setArguments({ "--port", port, "--server", server.isEmpty() ? where : server, "--login",
        login, "--password-file", m_passwordFile, "--save", "--state-dir", m_stateFolder });
    logger.setProcessChannelMode(QProcess::SeparateChannels);
    logger.start();
}

bool TestLogger::pgControl(const char *what)
{
    return QProcess::execute(qEnvironmentVariable("PIROLAN_PG_CONTROL"), { what }) == 0;
}

// Neither the password nor anything of it reaches standard output or error.
void TestLogger::checkOutputClean(const QByteArray &output)
{
    QFile file(m_passwordFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray secret = file.readAll().trimmed();
    QVERIFY(!secret.isEmpty());
    QVERIFY2(!output.contains(secret), output.constData());
}

void TestLogger::badOptionsEndAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString server = QStringLiteral("db.sqlite");
    QTest::newRow("no port") << QStringList { "--server", server } << "--port is required";
    QTest::newRow("no server") << QStringList { "--port", "/dev/ttyS0" } << "--server is required";
    QTest::newRow("two ports") << QStringList { "--port", "a", "--port", "b", "--server", server }
                               << "one meter";
    QTest::newRow("rate") << QStringList { "--port", "a", "--server", server, "--baud", "12345" }
                          << "--baud: not a rate";
    QTest::newRow("password on the command line")
        << QStringList { "--port", "a", "--server", server, "--password", "x" } << "password";
    QTest::newRow("unreadable password file") << QStringList { "--port", "a", "--server", server,
        "--password-file", "/nonexistent/pw" } << "--password-file: cannot read /nonexistent/pw";
    QTest::newRow("password and integrated") << QStringList { "--port", "a", "--server", server,
        "--password-file", "/etc/hostname", "--integrated" }
                                             << "exclude each other";
    QTest::newRow("outbox limit") << QStringList { "--port", "a", "--server", server,
        "--outbox-limit", "lots" } << "--outbox-limit: not a size";
    QTest::newRow("outbox limit under 1M") << QStringList { "--port", "a", "--server", server,
        "--outbox-limit", "200" } << "--outbox-limit: 200 is too small";
    QTest::newRow("password file a FIFO nobody writes") << QStringList { "--port", "a", "--server",
        server, "--password-file", m_fifo } << "is not a regular file";
    QTest::newRow("stray argument")
        << QStringList { "--port", "a", "--server", server, "extra" } << "Unexpected argument";
}

void TestLogger::badOptionsEndAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess logger;
    logger.start(QStringLiteral(PIROLAN_LOGGER), arguments);
    QVERIFY(logger.waitForFinished(10000));
    QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(logger.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestLogger::storesAndStopsCleanly_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
    QTest::newRow("babelfish") << "babelfish";
}

// SIGTERM in the middle of a stream: every line the meter sent before it is stored, once.
void TestLogger::storesAndStopsCleanly()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    if (backend == "babelfish")
        PIROLAN_NEED_ENGINE(m_engine);
    m_sqliteFile = backend == "babelfish"
        ? m_engine.where()
        : TestDatabase::createSqliteFile(m_dir, backend + "-stream.sqlite");
    TestDatabase::emptyTable(backend, m_sqliteFile);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess logger;
    startLogger(logger, backend, pty.slave());
    QByteArray error;
    connect(&logger, &QProcess::readyReadStandardError, this,
        [&] { error += logger.readAllStandardError(); });
    QVERIFY(logger.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(error.contains("Соединение MSSQL ОК!"), 15000);
    QTest::qWait(300); // the port opens next; what the meter sent before is no reading of the run
    // The meter is between two lines: the logger drops everything up to the first line end
    // after the port opens.
    QVERIFY(pty.send("\r"));

    int sent = 0;
    for (; sent < 300; ++sent) {
        QVERIFY(pty.send(numberedLine(sent + 1)));
        if (sent % 10 == 0)
            QTest::qWait(5);
    }
    logger.terminate(); // SIGTERM, with lines still on their way
    QVERIFY(logger.waitForFinished(30000));
    QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.exitCode(), 0);

    error += logger.readAllStandardError();
    const QByteArray output = logger.readAllStandardOutput() + error;
    checkOutputClean(output);
    const QString text = QString::fromUtf8(error);
    QVERIFY2(text.contains(QStringLiteral(" : Соединение MSSQL ОК!\n")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" : Отключение от базы!\n")), qPrintable(text));
    const QList<double> stored = TestDatabase::storedValues(backend, m_sqliteFile);
    QVERIFY2(storedExactly(stored, sent),
        qPrintable(QStringLiteral("%1 stored of %2, from %3 to %4")
                       .arg(stored.size())
                       .arg(sent)
                       .arg(stored.value(0))
                       .arg(stored.value(stored.size() - 1))));
    // The logger keeps all five channels in the state folder's history file too.
    HistoryFile history(m_stateFolder + QStringLiteral("/history.sqlite"));
    HistoryRows rows;
    QVERIFY2(
        history.read(0, QDateTime::currentMSecsSinceEpoch(), &rows), qPrintable(history.error()));
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.last().last, (HistoryRow::Values { double(sent), 21.5, 22.5, 23.5, 24.5 }));
    QCOMPARE(rows.first().min[4], 24.5);
}

void TestLogger::waitsForWhatIsNotThereYet_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("absent");
    QTest::newRow("sqlite file") << "sqlite"
                                 << "database";
    QTest::newRow("postgresql server") << "postgresql"
                                       << "database";
    QTest::newRow("T-SQL engine") << "babelfish"
                                  << "database";
    QTest::newRow("meter") << "sqlite"
                           << "port";
}

// Started before its database or its meter, the logger keeps trying instead of ending; the
// readings of the first seconds are stored from the outbox.
void TestLogger::waitsForWhatIsNotThereYet()
{
    QFETCH(QString, backend);
    QFETCH(QString, absent);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    if (backend == "postgresql" && !qEnvironmentVariableIsSet("PIROLAN_PG_CONTROL"))
        QSKIP("scripts/test gives the PostgreSQL server's control");
    if (backend == "babelfish")
        PIROLAN_NEED_ENGINE(m_engine);
    const QString file = m_dir.filePath(backend + "-" + absent + "-later.sqlite");
    if (absent == "port" || backend == "postgresql") {
        m_sqliteFile = TestDatabase::createSqliteFile(m_dir, QFileInfo(file).fileName());
        TestDatabase::emptyTable(backend, m_sqliteFile);
    }
    if (backend == "babelfish") {
        m_sqliteFile = m_engine.where();
        TestDatabase::emptyTable(backend, m_sqliteFile);
        QCOMPARE(m_engine->stop(), QString());
    }
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString portLink = m_dir.filePath(QStringLiteral("meter-later"));
    QFile::remove(portLink);
    if (absent == "database" && backend == "postgresql")
        QVERIFY(pgControl("stop"));
    QProcess logger;
    QByteArray error;
    connect(&logger, &QProcess::readyReadStandardError, this,
        [&] { error += logger.readAllStandardError(); });
    startLogger(logger, backend, absent == "port" ? portLink : pty.slave(),
        backend == "sqlite" ? file : QString());
    QVERIFY(logger.waitForStarted());
    // Told before the port opens; what the meter sent before that is no reading of the run.
    QTRY_VERIFY_WITH_TIMEOUT(
        error.contains(absent == "port" ? "Прибор недоступен" : "Нет связи с базой"), 15000);
    QTest::qWait(300);
    QVERIFY(pty.send("\r")); // the meter between two lines, as above

    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QVERIFY(pty.send(numberedLine(++sent)));
        QTest::qWait(100);
    }
    const bool meterWaited = absent == "port";
    if (meterWaited) {
        // Lines sent while no one had the port open are not readings of this run.
        sent = 0;
        QVERIFY(QFile::link(pty.slave(), portLink));
        QTest::qWait(1500);
        QVERIFY(pty.send("\r"));
    } else if (backend == "postgresql") {
        QVERIFY(pgControl("start"));
    } else if (backend == "babelfish") {
        QCOMPARE(m_engine->restart(), QString());
    } else {
        m_sqliteFile = TestDatabase::createSqliteFile(m_dir, QFileInfo(file).fileName());
    }
    QVERIFY(logger.state() == QProcess::Running);
    for (int i = 0; i < 10; ++i) {
        QVERIFY(pty.send(numberedLine(++sent)));
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        TestDatabase::storedValues(backend, m_sqliteFile).size(), sent, 40000);
    logger.terminate();
    QVERIFY(logger.waitForFinished(30000));
    QCOMPARE(logger.exitCode(), 0);

    error += logger.readAllStandardError();
    checkOutputClean(error + logger.readAllStandardOutput());
    const QString text = QString::fromUtf8(error);
    if (meterWaited) {
        QVERIFY2(text.contains(QStringLiteral(" : Прибор недоступен (")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(" : Прибор снова на связи")), qPrintable(text));
    } else {
        QVERIFY2(
            text.contains(QStringLiteral(" : Нет связи с базой, показания сохраняются на диске")),
            qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("Соединение MSSQL ОК!")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(" : Связь с базой восстановлена, доставлено")),
            qPrintable(text));
    }
    QVERIFY(storedExactly(TestDatabase::storedValues(backend, m_sqliteFile), sent));
}

namespace {

// Runs the logger with arguments; its exit code and standard output.
std::pair<int, QString> runLogger(const QStringList &arguments)
{
    QProcess logger;
    logger.start(QStringLiteral(PIROLAN_LOGGER), arguments);
    if (!logger.waitForFinished(10000))
        return { -1, {} };
    return { logger.exitCode(), QString::fromLocal8Bit(logger.readAllStandardOutput()) };
}

} // namespace

// Readings left for a database that is gone or was mistyped: listed per database, exported,
// handed to the right one or dropped, from the command line.
void TestLogger::outboxCommands()
{
    const QString folder = m_dir.filePath(QStringLiteral("outbox-commands"));
    using Kind = TemperatureTable::Statement::Kind;
    {
        Outbox outbox(folder + QStringLiteral("/outbox.sqlite"));
        outbox.open();
        outbox.append({ { Kind::Store, "2026-12-01T10:00:00.000", "1.5" } }); // target unknown
        outbox.setTarget(QStringLiteral("sqlserver://db1:1433/Температура"));
        outbox.append({ { Kind::Store, "2026-12-02T10:00:00.000", "2.5" }, { Kind::DeleteOldest },
            { Kind::Store, "2026-12-02T10:00:01.000", "3.5" } });
    }
    const QStringList state { QStringLiteral("--state-dir"), folder };

    auto [code, out] = runLogger(QStringList { "--outbox-list" } + state);
    QCOMPARE(code, 0);
    QVERIFY2(out.contains("(неизвестна)\t1\t2026-12-01T10:00:00.000"), qPrintable(out));
    QVERIFY2(out.contains("sqlserver://db1:1433/Температура\t3\t2026-12-02T10:00:00.000\t"
                          "2026-12-02T10:00:01.000"),
        qPrintable(out));

    const QString csv = m_dir.filePath(QStringLiteral("db1.csv"));
    QCOMPARE(runLogger(
                 QStringList { "--outbox-export", "sqlserver://db1:1433/Температура", csv } + state)
                 .first,
        0);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()),
        QString::fromUtf8("\xEF\xBB\xBFВремя;T1;T2;T3;T4;T5\n2026-12-02 10:00:00.000;2,5;;;;\n"
                          "2026-12-02 10:00:01.000;3,5;;;;\n"));

    QCOMPARE(runLogger(QStringList { "--outbox-assign", "sqlite:/srv/t.sqlite" } + state).first, 0);
    QCOMPARE(runLogger(QStringList { "--outbox-drop", "sqlserver://db1:1433/Температура" } + state)
                 .first,
        0);
    std::tie(code, out) = runLogger(QStringList { "--outbox-list" } + state);
    QCOMPARE(out,
        QStringLiteral("sqlite:/srv/t.sqlite\t1\t2026-12-01T10:00:00.000\t"
                       "2026-12-01T10:00:00.000\n"));
    // Only one command at a time, and nothing else beside it.
    QCOMPARE(runLogger(QStringList { "--outbox-list", "--port", "a" } + state).first, 2);
}

// Two loggers on one state folder would deliver one outbox twice: the second ends at once with
// exit code 3, naming the folder and the first; once the first is killed, the next one takes
// its lock over. The folder and the files made in it are the user's alone.
void TestLogger::oneLoggerPerStateFolder()
{
    ::umask(022);
    QTemporaryDir shared; // the loggers may run as another user
    QVERIFY(shared.isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString folder = shared.filePath(QStringLiteral("state/pirolan"));
    // Neither the meter nor the database is there: the logger waits for them.
    const QStringList arguments = { "--port", shared.filePath("no-meter"), "--server",
        shared.filePath("none.sqlite"), "--state-dir", folder };
    const auto startWaiting = [&](QProcess &logger, QByteArray &error) {
        connect(&logger, &QProcess::readyReadStandardError, this,
            [&] { error += logger.readAllStandardError(); });
        startAsUser(logger, arguments);
        return logger.waitForStarted()
            && QTest::qWaitFor([&] { return error.contains("Нет связи с базой"); }, 15000);
    };

    QProcess first;
    QByteArray firstError;
    QVERIFY(startWaiting(first, firstError));
    QCOMPARE(modeOf(shared.filePath("state")), mode_t(0700));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(folder + "/events.log"), mode_t(0600));
    QCOMPARE(modeOf(folder + "/lock"), mode_t(0600));

    QProcess second;
    startAsUser(second, arguments);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 3);
    const QString refusal = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(refusal.contains(QStringLiteral("Папка %1 занята").arg(folder)), qPrintable(refusal));
    QVERIFY2(refusal.contains(QStringLiteral("(pid %1, pirolan-logger)").arg(first.processId())),
        qPrintable(refusal));

    // A crash leaves the lock file behind; its holder is gone.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFile::exists(folder + "/lock"));
    QProcess third;
    QByteArray thirdError;
    QVERIFY2(startWaiting(third, thirdError), thirdError.constData());
    third.terminate();
    QVERIFY(third.waitForFinished(30000));
    QCOMPARE(third.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLogger)
// SIGUSR1 asks for the hour's summary at once; the logger goes on. Under the C locale of a
// service the line's date-time is ISO 8601.
void TestLogger::summaryAtSigusr1()
{
    m_sqliteFile = TestDatabase::createSqliteFile(m_dir, QStringLiteral("summary.sqlite"));
    PtyPair pty;
    QVERIFY(pty.isValid());
    QProcess logger;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_TIME"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    logger.setProcessEnvironment(environment);
    startLogger(logger, QStringLiteral("sqlite"), pty.slave());
    QByteArray error;
    connect(&logger, &QProcess::readyReadStandardError, this,
        [&] { error += logger.readAllStandardError(); });
    QVERIFY(logger.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(error.contains("Соединение MSSQL ОК!"), 15000);
    QTest::qWait(300);
    QVERIFY(pty.send("\r1.5\r2.5\r"));
    QTRY_COMPARE(TestDatabase::storedValues(QStringLiteral("sqlite"), m_sqliteFile).size(), 2);

    ::kill(pid_t(logger.processId()), SIGUSR1);
    const QRegularExpression summary(QStringLiteral(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : За час сохранено 2 показаний, в очереди 0\n"));
    QTRY_VERIFY2_WITH_TIMEOUT(
        summary.match(QString::fromUtf8(error)).hasMatch(), error.constData(), 10000);
    QCOMPARE(logger.state(), QProcess::Running);
    logger.terminate();
    QVERIFY(logger.waitForFinished(30000));
    QCOMPARE(logger.exitCode(), 0);
}

#include "tst_logger.moc"
