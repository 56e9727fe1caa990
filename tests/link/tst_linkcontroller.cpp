// SPDX-License-Identifier: MIT
// The link end to end without a window: a pseudo-terminal stands in for the meter; the real
// reader thread, storage thread and database do the rest.
#include <linkcontroller.h>
#include <odbccatalog.h>
#include <ptypair.h>
#include <tdsstub.h>
#include <testdatabase.h>
#include <testengine.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestDatabase;
using State = LinkController::State;

namespace {

double cpuSeconds()
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Everything the link says, in the order it said it.
struct LinkRecord
{
    explicit LinkRecord(LinkController &link)
    {
        QObject::connect(
            &link, &LinkController::logLine, [this](const QString &line) { log << line; });
        QObject::connect(&link, &LinkController::failureNotice, [this](const QString &line) {
            log << line;
            failures << line;
        });
        QObject::connect(&link, &LinkController::connectFailed,
            [this](const QString &, const QString &text) { boxes << text; });
        QObject::connect(&link, &LinkController::commandFailed,
            [this](
                const QString &kind, const QString &message) { boxes << kind + " - " + message; });
        QObject::connect(&link, &LinkController::valuesShown,
            [this](const QStringList &values) { shown << values; });
    }
    int count(const QString &suffix) const
    {
        return int(std::count_if(
            log.begin(), log.end(), [&](const QString &l) { return l.endsWith(suffix); }));
    }
    QStringList log;
    QStringList failures;
    QStringList boxes;
    QList<QStringList> shown;
};

QByteArray programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

QString userName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

QString groupOf(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    const group *entry = ::getgrgid(status.st_gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Root may read and write whatever it likes: a test of what a user may not do runs as nobody,
// in nobody's group alone, while it lasts (the whole process, its threads too), keeping root as
// the saved user to return to. Anyone else is such a user already.
class AnotherUser
{
public:
    AnotherUser()
    {
        if (::geteuid() != 0)
            return;
        m_groups.resize(std::size_t(std::max(::getgroups(0, nullptr), 0)));
        if (::getgroups(int(m_groups.size()), m_groups.data()) < 0)
            return;
        m_switched = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, 0) == 0
            && ::setresuid(kNobody, kNobody, 0) == 0;
    }
    ~AnotherUser()
    {
        if (m_switched
            && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0
                || ::setgroups(m_groups.size(), m_groups.data()) != 0))
            qFatal("cannot return to root");
    }
    bool isOther() const { return ::geteuid() != 0; }

private:
    static constexpr uid_t kNobody = 65534;
    std::vector<gid_t> m_groups;
    bool m_switched = false;
};

// An environment variable set while it lasts.
class EnvironmentChange
{
public:
    ~EnvironmentChange()
    {
        if (m_name.isEmpty())
            return;
        if (m_old)
            qputenv(m_name.constData(), *m_old);
        else
            qunsetenv(m_name.constData());
    }
    void set(const char *name, const QByteArray &value)
    {
        m_name = name;
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, value);
    }

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// Holds a worker thread in the middle of its work until released.
class ThreadLatch
{
public:
    explicit ThreadLatch(QThread &thread)
    {
        m_anchor.moveToThread(&thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_held.release();
                m_release.acquire();
            },
            Qt::QueuedConnection);
        m_held.acquire();
    }
    ~ThreadLatch() { release(); }
    void release()
    {
        if (!m_released)
            m_release.release();
        m_released = true;
    }

private:
    QObject m_anchor;
    QSemaphore m_held;
    QSemaphore m_release;
    bool m_released = false;
};

} // namespace

class tst_LinkController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void readingsFlow_data();
    void readingsFlow();
    void rollingWindowKeepsItsSize_data();
    void rollingWindowKeepsItsSize();
    void readingsFromBeforeTheLinkAreDropped();
    void stopInTheMiddleOfAStream();
    void connectFailures_data();
    void connectFailures();
    void logLinesHoldNoControlCharacters_data();
    void logLinesHoldNoControlCharacters();
    void refusedLinkLinksNothing();
    void readOnlyFolderDuringALinkIsAnOutage();
    void refusedValueIsNamed_data();
    void refusedValueIsNamed();
    void rateChangeWhileLinked();
    void clearTableAfterQueuedStores_data();
    void clearTableAfterQueuedStores();
    void clearTableWithoutLink();
    void deviceGoneGivesOneNotice();
    void stopAbandonsAHungLogin();
    void noCommandWaits();
    void outageToldOnce_data();
    void outageToldOnce();
    void hungDatabaseIsAnOutage_data();
    void hungDatabaseIsAnOutage();
    void unattendedStartReadsWhileTheLoginHangs();
    void killedInTheMiddleOfAStream_data();
    void killedInTheMiddleOfAStream();
    void historyKeptAcrossARestart();
    void unusableHistoryFileDoesNotStopTheLink_data();
    void unusableHistoryFileDoesNotStopTheLink();

private:
    void linkUp(LinkController &link, const QString &backend, const PtyPair &pty);
    LoginInput loginOf(const QString &backend) const;
    // The two SQL Server rows of a test of outages: the stand-in and the T-SQL engine.
    static void sqlServers();
    // Takes the SQL Server of the row away ("stop"), brings it back ("start"), hangs it
    // ("pause") or lets it go on ("resume").
    bool serverDoes(const QString &backend, const char *what);

    QTemporaryDir m_dir;
    // The SQLite file of the test, or the one the SQL Server stand-in keeps its table in, or
    // the T-SQL engine's connection string.
    QString m_file;
    std::unique_ptr<TdsStub> m_stub;
    TestEngine m_engine;
};

void tst_LinkController::initTestCase()
{
    QVERIFY(m_dir.isValid());
    writeDataSource(m_dir);
}

void tst_LinkController::init()
{
    m_file = createSqliteFile(
        m_dir, QStringLiteral("t%1.sqlite").arg(QRandomGenerator::global()->generate()));
    m_stub.reset();
    if (QByteArray(QTest::currentDataTag()).startsWith("sqlserver")) {
        m_stub = std::make_unique<TdsStub>(m_dir);
        QVERIFY(m_stub->started());
        m_file = m_stub->databaseFile();
    }
    if (QByteArray(QTest::currentDataTag()).startsWith("babelfish")) {
        PIROLAN_NEED_ENGINE(m_engine);
        m_file = m_engine.where();
        emptyTable("babelfish", m_file);
    }
}

LoginInput tst_LinkController::loginOf(const QString &backend) const
{
    if (backend == QLatin1String("sqlserver"))
        return m_stub->login();
    if (backend == QLatin1String("babelfish"))
        return m_engine.login();
    return loginFor(backend, m_file);
}

void tst_LinkController::sqlServers()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlserver") << "sqlserver";
    QTest::newRow("babelfish") << "babelfish";
}

bool tst_LinkController::serverDoes(const QString &backend, const char *what)
{
    const QByteArray command(what);
    if (backend == QLatin1String("sqlserver")) {
        if (command == "stop")
            m_stub->stop();
        else if (command == "pause")
            m_stub->pause();
        else if (command == "resume")
            m_stub->resume();
        return command != "start" || m_stub->restart();
    }
    if (command == "stop")
        return m_engine->stop().isEmpty();
    if (command == "start")
        return m_engine->restart().isEmpty();
    if (command == "pause")
        return m_engine->pause().isEmpty();
    m_engine->resume();
    return true;
}

void tst_LinkController::linkUp(LinkController &link, const QString &backend, const PtyPair &pty)
{
    QVERIFY(pty.isValid());
    if (backend == QLatin1String("postgresql"))
        emptyTable(backend, m_file);
    link.connectLink(loginOf(backend), pty.slave());
    QCOMPARE(link.state(), State::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), State::Linked, 15000);
    // The meter is between two lines: the link drops everything up to the first line end
    // after the port opens, and the lines the test sends next are whole.
    QVERIFY(pty.send("\r"));
}

void tst_LinkController::readingsFlow_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("lastT5");

    for (const char *backend : { "sqlite", "postgresql", "sqlserver", "babelfish" }) {
        QTest::addRow("%s: one line", backend)
            << backend << QByteArrayList { "21.5 19.0 18.7 20.1 64.2\r" } << 1 << "64.2";
        QTest::addRow("%s: one line in three chunks", backend)
            << backend << QByteArrayList { "21.", "5 19.0 18.7", " 20.1 64.2\r" } << 1 << "64.2";
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += QByteArray::number(i) + " 1 2 3 " + QByteArray::number(i) + "\r";
        QTest::addRow("%s: burst of 100 lines in one write", backend)
            << backend << QByteArrayList { burst } << 100 << "99";
        QByteArrayList stream;
        for (int i = 0; i < 60; ++i) {
            QByteArray five;
            for (int j = 0; j < 5; ++j)
                five += QByteArray::number(i * 5 + j) + " 1 2 3 " + QByteArray::number(i * 5 + j)
                    + "\r\n";
            stream << five;
        }
        QTest::addRow("%s: a stream faster than the pauses loses nothing", backend)
            << backend << stream << 300 << "299";
        QTest::addRow("%s: CR LF lines give clean fields", backend)
            << backend << QByteArrayList { "1 2 3 4 5\r\n", "6 7 8 9 10\r", "\n" } << 2 << "10";
    }
}

void tst_LinkController::readingsFlow()
{
    QFETCH(QString, backend);
    QFETCH(QByteArrayList, writes);
    QFETCH(int, rows);
    QFETCH(QString, lastT5);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);

    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    link.setSaveEnabled(true);
    linkUp(link, backend, pty);
    for (const QByteArray &bytes : writes) {
        QVERIFY(pty.send(bytes));
        if (writes.size() > 1)
            QTest::qWait(30);
    }
    QTRY_COMPARE_WITH_TIMEOUT(storedValues(backend, m_file).size(), rows, 20000);
    const QList<double> values = storedValues(backend, m_file);
    for (int i = 0; i < rows && rows >= 100; ++i)
        QCOMPARE(values[i], double(i));
    if (rows < 100)
        QCOMPARE(values.first(), rows == 1 ? 21.5 : 1.0);
    QTRY_VERIFY(!record.shown.isEmpty());
    QTRY_COMPARE(record.shown.last().value(4), lastT5);
    QVERIFY2(record.boxes.isEmpty(), qPrintable(record.boxes.join('\n')));
    QCOMPARE(record.count("!!!"), 0);
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
}

void tst_LinkController::rollingWindowKeepsItsSize_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArrayList>("writes");
    QByteArrayList oneByOne;
    for (int i = 1; i <= 4; ++i)
        oneByOne << QByteArray::number(i) + " 0 0 0 0\r";
    for (const char *backend : { "sqlite", "sqlserver", "babelfish" })
        QTest::addRow("%s: lines one by one", backend) << backend << oneByOne;
    // Lines of one burst complete in the same millisecond; each still gets a time of its own,
    // so every "Delete Cir" removes exactly one row.
    QByteArray burst;
    for (int i = 1; i <= 40; ++i)
        burst += QByteArray::number(i) + " 0 0 0 0\r";
    for (const char *backend : { "sqlite", "sqlserver", "babelfish" })
        QTest::addRow("%s: a burst in one write", backend)
            << backend << QByteArrayList { burst, burst, burst };
}

void tst_LinkController::rollingWindowKeepsItsSize()
{
    QFETCH(QString, backend);
    QFETCH(QByteArrayList, writes);
    constexpr int kWindow = 5;
    withTestConnection(backend, m_file, [](QSqlDatabase &db) {
        // Literal values: the T-SQL engine takes no parameters bound through FreeTDS.
        for (int i = 0; i < kWindow; ++i) {
            const QSqlQuery insert = forwardQuery(db,
                QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES ('%1', 0)")
                    .arg(QDateTime::currentDateTime().addSecs(i - 100).toString(Qt::ISODateWithMs)));
            QVERIFY(insert.isActive());
        }
    });
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    link.setSaveEnabled(true);
    link.setDeleteEnabled(true);
    linkUp(link, backend, pty);
    for (const QByteArray &bytes : writes) {
        QVERIFY(pty.send(bytes));
        const double last
            = bytes.left(bytes.size() - 1).split('\r').last().split(' ')[0].toDouble();
        QTRY_COMPARE_WITH_TIMEOUT(storedValues(backend, m_file).last(), last, 10000);
        QTRY_COMPARE(storedValues(backend, m_file).size(), kWindow);
    }
    QCOMPARE(record.count("!!!"), 0);
}

void tst_LinkController::readingsFromBeforeTheLinkAreDropped()
{
    PtyPair pty;
    QVERIFY(pty.send("1 1 1 1 1\r2 2 2 2 2\r"));
    LinkController link;
    LinkRecord record(link);
    link.setSaveEnabled(true);
    linkUp(link, "sqlite", pty);
    QVERIFY(pty.send("3 3 3 3 3\r"));
    QTRY_COMPARE(storedValues("sqlite", m_file), QList<double> { 3 });
    QCOMPARE(record.shown.size(), 1);
}

void tst_LinkController::stopInTheMiddleOfAStream()
{
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    link.setSaveEnabled(true);
    link.setDeleteEnabled(true);
    linkUp(link, "sqlite", pty);
    // The meter keeps sending while Stop runs: Stop must still end the link promptly.
    QTimer meter;
    int sent = 0;
    QObject::connect(&meter, &QTimer::timeout, [&] {
        ++sent;
        pty.send(QByteArray::number(sent) + " 2 3 4 5\r");
    });
    meter.start(5);
    QTest::qWait(700);
    link.stop();
    QCOMPARE(link.state(), State::Stopping);
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), State::Idle, 5000);
    meter.stop();
    QVERIFY2(record.log.last().endsWith(" : Отключение от базы!"), qPrintable(record.log.last()));
    QCOMPARE(record.count("!!!"), 0);
    QVERIFY(record.boxes.isEmpty());
    QVERIFY(!link.clockRunning());
}

void tst_LinkController::connectFailures_data()
{
    QTest::addColumn<QString>("fault");
    // What follows "] : " in the box and " : Связь не установлена: " in the log: %1 the port or
    // the database file, %2 the process holding the port, %3 the user, %4 the data sources or
    // the database's folder, %5 the port's group.
    QTest::addColumn<QString>("message");
    // The database opened before the port failed: its line, then that it was closed again.
    QTest::addColumn<bool>("databaseOpened");

    const QString noSuchPort = QStringLiteral("EComPort - Попытка открыть несуществующий COM-порт");
    const QString needs
        = QStringLiteral(": пользователю %3 нужны права на запись в файл и в его папку");
    QTest::newRow("empty port list") << "" << noSuchPort + ": порт не выбран" << true;
    QTest::newRow("missing device") << "/dev/ttyPIROLAN_NONE"
                                    << noSuchPort
            + ": %1 — нет такого устройства: проверьте, что прибор подключён, и выберите его порт"
                                    << true;
    QTest::newRow("device held by another process")
        << "held"
        << "EComPort - Порт занят другой программой: %1 — его держит sleep (pid %2): закройте "
           "эту программу или выберите другой порт"
        << true;
    QTest::newRow("device without permission")
        << "no permission"
        << "EComPort - Ошибка функции SetupComm: %1 — нет прав на чтение и запись (нужна группа %5)"
        << true;
    QTest::newRow("database file missing")
        << "no database"
        << "EOleException - Файл базы данных не найден: %1" << false;
    QTest::newRow("read-only database file")
        << "read-only file"
        << "EOleException - Файл базы данных %1 доступен только для чтения" + needs << false;
    QTest::newRow("database file in a read-only folder")
        << "read-only folder"
        << "EOleException - Папка %4 файла базы данных %1 доступна только для чтения" + needs
        << false;
    QTest::newRow("unknown name, data sources configured")
        << "unknown name"
        << "EOleException - Нет такого источника данных или сервера «pirolan-no-such-source». "
           "Источники ODBC: %4"
        << false;
    QTest::newRow("unknown name, no data source configured")
        << "unknown name, no sources"
        << "EOleException - Нет такого источника данных или сервера «pirolan-no-such-source» "
           "(источники ODBC не настроены, odbc.ini)"
        << false;
}

// Each failure a user can cause names the port or the database and what to do, in the box and
// in the event log alike; the database opened for a port that then failed is closed again.
void tst_LinkController::connectFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(bool, databaseOpened);

    PtyPair pty;
    QProcess holder;
    // A fixture other users can reach, for the rows that run as one.
    QTemporaryDir shared;
    // The owner, its group and others alike.
    const auto forAll = [](QFileDevice::Permissions owner) {
        return owner | QFileDevice::Permissions::fromInt(owner.toInt() >> 8)
            | QFileDevice::Permissions::fromInt(owner.toInt() >> 12);
    };
    const auto open
        = forAll(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(QFile::setPermissions(shared.path(), open));
    const auto sharedFile = [&](QFileDevice::Permissions filePermissions) {
        const QString file = createSqliteFile(shared);
        QFile::setPermissions(file, filePermissions);
        return file;
    };
    const auto everyone = forAll(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto readOnly = forAll(QFileDevice::ReadOwner);
    std::optional<AnotherUser> otherUser;
    EnvironmentChange odbcIni;

    LoginInput login = loginFor("sqlite", m_file);
    login.password = QStringLiteral("Sekr3tPw");
    QString port = fault;
    QString named;
    QString sources;
    QString group;
    if (fault == "held") {
        port = pty.slave();
        holder.start("sh", { "-c", "exec 3<>\"$0\"; echo held; exec sleep 30", pty.slave() });
        QVERIFY(holder.waitForReadyRead(5000));
        QTRY_COMPARE(programOf(holder.processId()), QByteArray("sleep"));
    } else if (fault == "no permission") {
        port = pty.slave();
        // The device's group may use it, as dialout may use a serial port.
        QVERIFY(QFile::setPermissions(port, QFileDevice::ReadGroup | QFileDevice::WriteGroup));
        group = groupOf(port);
        login.server = sharedFile(everyone);
        otherUser.emplace();
    } else if (fault == "no database") {
        port = pty.slave();
        login.server = m_dir.filePath("missing.sqlite");
    } else if (fault == "read-only file") {
        port = pty.slave();
        login.server = sharedFile(readOnly);
        otherUser.emplace();
    } else if (fault == "read-only folder") {
        port = pty.slave();
        login.server = sharedFile(everyone);
        QVERIFY(QFile::setPermissions(
            shared.path(), forAll(QFileDevice::ReadOwner | QFileDevice::ExeOwner)));
        sources = QFileInfo(login.server).canonicalPath();
        otherUser.emplace();
    } else if (fault.startsWith("unknown name")) {
        port = pty.slave();
        login.server = QStringLiteral("pirolan-no-such-source");
        if (fault.endsWith("no sources")) {
            const QString empty = shared.filePath(QStringLiteral("odbc.ini"));
            QFile(empty).open(QIODevice::WriteOnly);
            odbcIni.set("ODBCINI", QFile::encodeName(empty));
        }
        sources = OdbcCatalog::dataSources().keys().join(", ");
        if (!fault.endsWith("no sources"))
            QVERIFY(sources.contains(QLatin1String(kDataSource)));
        else if (!sources.isEmpty())
            QSKIP("this machine has system data sources");
    }
    if (otherUser && !otherUser->isOther())
        QSKIP("no other user to run as");
    named = port.startsWith("/") && databaseOpened ? port : login.server;
    message.replace("%1", named)
        .replace("%2", QString::number(holder.processId()))
        .replace("%3", userName())
        .replace("%4", sources)
        .replace("%5", group);

    LinkController link;
    LinkRecord record(link);
    QSignalSpy states(&link, &LinkController::stateChanged);
    link.connectLink(login, port);
    QTRY_COMPARE_WITH_TIMEOUT(record.boxes.size(), 1, 15000);
    otherUser.reset();
    holder.kill();
    holder.waitForFinished();
    QFile::setPermissions(shared.path(), open);

    const QString box = record.boxes[0];
    QVERIFY2(box.startsWith("[ "), qPrintable(box));
    QCOMPARE(box.mid(box.indexOf("] : ") + 4), message);
    QVERIFY(!box.contains("Sekr3tPw"));
    QCOMPARE(link.state(), State::Idle);
    QCOMPARE(states.size(), 2);
    QStringList expected { " : Связь не установлена: " + message };
    if (databaseOpened)
        expected = QStringList { " : Соединение MSSQL ОК!" } + expected
            + QStringList { " : Соединение с базой закрыто: порт не открылся" };
    QCOMPARE(record.log.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(record.log[i].endsWith(expected[i]), qPrintable(record.log[i]));
}

void tst_LinkController::logLinesHoldNoControlCharacters_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("writtenOut");

    QTest::newRow("a reading refused for its control characters")
        << QString() << QStringLiteral("\\x1b[31m21.5\\x07");
    QTest::newRow("a port path from the command line")
        << QStringLiteral("/dev/\x1b[2Jmeter") << QStringLiteral("/dev/\\x1b[2Jmeter");
}

// What the meter sent and what the operator typed reach the log with their control characters
// written out: an escape sequence in events.log or on a terminal would recolour or clear it.
void tst_LinkController::logLinesHoldNoControlCharacters()
{
    QFETCH(QString, port);
    QFETCH(QString, writtenOut);

    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    link.setSaveEnabled(true);
    if (port.isEmpty()) {
        linkUp(link, "sqlite", pty);
        QVERIFY(pty.send("\x1b[31m21.5\x07 \x1b[0m\r"));
        QTRY_VERIFY(!record.log.filter(QStringLiteral(" : Ошибка SaveSQL!!!")).isEmpty());
        // The readings themselves stay as they came: what shows them writes them out.
        QCOMPARE(record.shown.value(0).value(0), QStringLiteral("\x1b[31m21.5\x07"));
    } else {
        // A meter not there yet is waited for, and the log says so.
        link.connectLink(loginFor("sqlite", m_file), port, true);
        QTRY_VERIFY(!record.log.filter(QStringLiteral("Прибор недоступен")).isEmpty());
    }
    QVERIFY2(record.log.join('\n').contains(writtenOut), qPrintable(record.log.join('\n')));
    for (const QString &line : std::as_const(record.log)) {
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(line));
    }
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
}

// Another program holds the state folder: a press of "Связь", or an unattended start that
// would keep trying, is answered with the refusal, later, and opens neither the database nor
// the port.
void tst_LinkController::refusedLinkLinksNothing()
{
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    QSignalSpy states(&link, &LinkController::stateChanged);
    const QString refusal
        = QStringLiteral("Папка /x занята другой программой Pirolan (pid 1, pirolan)");
    link.refuseLinks(refusal);
    link.connectLink(loginFor("sqlite", m_file), pty.slave());
    QVERIFY(record.boxes.isEmpty()); // the command returned before its outcome
    link.connectLink(loginFor("sqlite", m_file), pty.slave(), true);
    QTRY_COMPARE(record.boxes, QStringList({ refusal, refusal }));
    QVERIFY(pty.send("21.5\r"));
    QTest::qWait(300);
    QCOMPARE(states.size(), 0);
    QCOMPARE(link.state(), State::Idle);
    QVERIFY(!link.portOpen());
    // Each refusal is in the event log too.
    QCOMPARE(record.log.size(), 2);
    QVERIFY(record.log[1].endsWith(" : Связь не установлена: " + refusal));
    QVERIFY(record.shown.isEmpty());
}

// A database folder made read-only while linked is an outage, not a refusal: the readings wait
// in the outbox, the notice names the file and whose rights are missing, and once the folder
// can be written again they go out.
void tst_LinkController::readOnlyFolderDuringALinkIsAnOutage()
{
    const auto all = QFileDevice::Permissions::fromInt(0x7777);
    const auto readWrite = QFileDevice::Permissions::fromInt(0x6666);
    QTemporaryDir shared;
    QVERIFY(QFile::setPermissions(shared.path(), all));
    const QString file = createSqliteFile(shared);
    const QString state = shared.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkdir(state));
    PtyPair pty;
    for (const QString &path : { file, state, pty.slave() })
        QVERIFY(QFile::setPermissions(path, path == state ? all : readWrite));
    std::optional<AnotherUser> otherUser(std::in_place);
    if (!otherUser->isOther())
        QSKIP("no other user to run as");
    // Only the owner (root, when it runs as nobody) may change the folder's rights.
    const auto setFolder = [&](QFileDevice::Permissions permissions) {
        otherUser.reset();
        const bool set = QFile::setPermissions(shared.path(), permissions);
        otherUser.emplace();
        return set;
    };

    LinkController link;
    LinkRecord record(link);
    link.setStateDirectory(state, 16 << 20);
    link.setSaveEnabled(true);
    link.connectLink(loginFor("sqlite", file), pty.slave());
    QTRY_COMPARE(link.state(), State::Linked);
    QVERIFY(pty.send("\r1 1 1 1 1\r"));
    QTRY_COMPARE(storedValues("sqlite", file), QList<double> { 1 });

    QVERIFY(setFolder(QFileDevice::Permissions::fromInt(0x5555)));
    QVERIFY(pty.send("2 1 1 1 1\r"));
    QTRY_COMPARE(record.failures.size(), 1);
    const QString why = QStringLiteral(
        " : Нет связи с базой, показания сохраняются на диске (EOleException - Папка %1 файла "
        "базы данных %2 доступна только для чтения: пользователю %3 нужны права на запись в файл "
        "и в его папку (")
                            .arg(QFileInfo(file).canonicalPath(), file, userName());
    QVERIFY2(record.failures[0].contains(why), qPrintable(record.failures[0]));
    QTRY_COMPARE(link.backlog(), 1);

    QVERIFY(setFolder(all));
    QTRY_COMPARE_WITH_TIMEOUT(
        record.count(" : Связь с базой восстановлена, доставлено 1 показаний"), 1, 15000);
    QCOMPARE(storedValues("sqlite", file), (QList<double> { 1, 2 }));
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
}

void tst_LinkController::refusedValueIsNamed_data()
{
    QTest::addColumn<bool>("outbox");
    QTest::newRow("kept in the outbox") << true;
    QTest::newRow("no outbox to keep it") << false;
}

// A decimal comma is no number to the table: the log names the reading and whether it was
// kept, with the database's own words, and the readings behind it are stored.
void tst_LinkController::refusedValueIsNamed()
{
    QFETCH(bool, outbox);
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    const QString state = m_dir.filePath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(state));
    if (outbox)
        link.setStateDirectory(state, 16 << 20);
    link.setSaveEnabled(true);
    linkUp(link, "sqlite", pty);
    QVERIFY(pty.send("12,7 1 2 3 4\r13.5 1 2 3 4\r"));
    QTRY_COMPARE(storedValues("sqlite", m_file), QList<double> { 13.5 });
    const QString refused = QStringLiteral(" : Показание «12,7» не принято базой и %1 (")
                                .arg(outbox ? "отложено" : "не сохранено");
    const QStringList lines = record.log.filter(refused);
    QCOMPARE(lines.size(), 1);
    // The database's words follow, and nothing of the routine's name.
    const QString words = lines[0].mid(lines[0].indexOf(refused) + refused.size());
    QVERIFY2(words.size() > 1 && words.endsWith(")"), qPrintable(lines[0]));
    QVERIFY(record.log.filter("SaveSQL").isEmpty());
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
}

void tst_LinkController::rateChangeWhileLinked()
{
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    QSignalSpy applied(&link, &LinkController::rateApplied);
    QSignalSpy ticks(&link, &LinkController::clockTicked);
    linkUp(link, "sqlite", pty);
    // Every rate of the list, the non-standard ones included, is accepted by the device.
    const QList<int> rates = { 256000, 128000, 115200, 57600, 56000, 38400, 19200, 14400, 9600,
        4800, 2400, 1200, 600, 300, 110 };
    for (int rate : rates)
        link.setBaudRate(rate);
    QTRY_COMPARE(applied.size(), rates.size());
    for (qsizetype i = 0; i < rates.size(); ++i)
        QCOMPARE(applied[i][0].toInt(), rates[i]);
    QVERIFY2(record.boxes.isEmpty(), qPrintable(record.boxes.join(';')));
    // One the port refuses is shown and logged, with the port and the rate; the link goes on.
    link.setBaudRate(0);
    const QString refused = QStringLiteral(
        "EComPort - Ошибка функции SetCommState: %1 — скорость 0 бод не принята").arg(pty.slave());
    QTRY_COMPARE(record.boxes, QStringList { refused });
    QVERIFY(record.log.last().endsWith(" : Скорость не изменена: " + refused));
    link.setBaudRate(9600);
    QVERIFY(pty.send("3.5\r"));
    QTRY_COMPARE(record.shown.size(), 1);
    QCOMPARE(record.shown[0][0], QStringLiteral("3.5"));

    // The status clock ticks at once and then every second while linked; Stop stops it.
    QVERIFY(link.clockRunning());
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 3000);
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
    QVERIFY(!link.clockRunning());
}

void tst_LinkController::clearTableAfterQueuedStores_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("sqlserver") << "sqlserver";
    QTest::newRow("babelfish") << "babelfish";
}

void tst_LinkController::clearTableAfterQueuedStores()
{
    QFETCH(QString, backend);
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    QSignalSpy cleared(&link, &LinkController::tableCleared);
    link.setSaveEnabled(true);
    linkUp(link, backend, pty);
    QByteArray burst;
    for (int i = 0; i < 50; ++i)
        burst += QByteArray::number(i) + " 1 1 1 1\r";
    QVERIFY(pty.send(burst));
    QTRY_COMPARE(record.shown.size(), 50);
    // The last line stores once its pauses are over; only then is "Save SQL" off for good.
    QTRY_COMPARE_WITH_TIMEOUT(storedValues(backend, m_file).size(), 50, 10000);
    // The window asks first, naming the rows; the answer carries the asker's token.
    QSignalSpy counted(&link, &LinkController::rowsCounted);
    link.countRows(7);
    QTRY_COMPARE(counted.size(), 1);
    QCOMPARE(counted[0][0].toULongLong(), 7u);
    QCOMPARE(counted[0][1].toLongLong(), 50);
    // As the window does it: "Save SQL" off, clear, and on again once the table is empty.
    link.setSaveEnabled(false);
    link.clearTable();
    QTRY_COMPARE(cleared.size(), 1);
    QCOMPARE(cleared[0][0].toLongLong(), 50); // the rows the delete removed
    QCOMPARE(storedValues(backend, m_file).size(), 0);
    link.setSaveEnabled(true);
    QVERIFY(pty.send("7 1 1 1 1\r"));
    QTRY_COMPARE(storedValues(backend, m_file), QList<double> { 7 });
    QCOMPARE(record.count("!!!"), 0);
}

void tst_LinkController::clearTableWithoutLink()
{
    LinkController link;
    LinkRecord record(link);
    QSignalSpy cleared(&link, &LinkController::tableCleared);
    QSignalSpy counted(&link, &LinkController::rowsCounted);
    link.countRows(3);
    QTRY_COMPARE(counted.size(), 1);
    QCOMPARE(counted[0][1].toLongLong(), -1); // asked without a count
    link.clearTable();
    QTRY_COMPARE(record.failures.size(), 1);
    QVERIFY(record.failures[0].endsWith(" : DelTableError!!!"));
    QCOMPARE(cleared.size(), 0);
}

void tst_LinkController::deviceGoneGivesOneNotice()
{
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    linkUp(link, "sqlite", pty);
    const double before = cpuSeconds();
    pty.closeMaster();
    QTRY_COMPARE(record.failures.size(), 1);
    QTest::qWait(1000);
    QCOMPARE(record.failures, QStringList { record.failures[0] });
    QVERIFY(record.failures[0].endsWith(" : Ошибка BComPort1RxChar!!!"));
    // A reader spinning on the error would burn a whole core for that second.
    QVERIFY2(cpuSeconds() - before < 0.5, "the reader is spinning");
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
}

// A SQL Server that takes the connection and never answers: Stop ends the attempt at once,
// and when the login finally gives up nothing more is said of it.
void tst_LinkController::stopAbandonsAHungLogin()
{
    TdsStub server(m_dir, { {}, true }); // reads the pre-login and never answers
    QVERIFY(server.started());

    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    link.connectLink(server.login(), pty.slave());
    QTest::qWait(300);
    QCOMPARE(link.state(), State::Connecting);
    link.stop();
    QCOMPARE(link.state(), State::Idle);
    QCOMPARE(record.log.size(), 1);
    QVERIFY(record.log[0].endsWith(" : Отключение от базы!"));

    // A new attempt does not wait behind the hung login, which is left behind; the old one
    // stays silent.
    link.connectLink(loginFor("sqlite", m_file), pty.slave());
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), State::Linked, 3000);
    QVERIFY2(record.boxes.isEmpty(), qPrintable(record.boxes.join('\n')));
    QCOMPARE(record.count(" : Соединение MSSQL ОК!"), 1);
}

// Both worker threads are held in the middle of their work; every command still returns at
// once and this thread's event loop keeps running. Released, they carry the commands out.
void tst_LinkController::noCommandWaits()
{
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    QSignalSpy applied(&link, &LinkController::rateApplied);
    linkUp(link, "sqlite", pty);

    auto reader = std::make_unique<ThreadLatch>(link.readerThread());
    auto storage = std::make_unique<ThreadLatch>(link.storageThread());
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(10);

    link.setSaveEnabled(true);
    link.setBaudRate(19200);
    link.clearTable();
    link.stop();
    QCOMPARE(link.state(), State::Stopping);
    QTest::qWait(300);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(applied.size(), 0);

    reader->release();
    storage->release();
    QTRY_COMPARE(link.state(), State::Idle);
    QCOMPARE(applied.size(), 1);
    QVERIFY(record.log.last().endsWith(" : Отключение от базы!"));

    // Held while connecting: connect and Stop return at once as well.
    storage = std::make_unique<ThreadLatch>(link.storageThread());
    link.connectLink(loginFor("sqlite", m_file), pty.slave());
    QCOMPARE(link.state(), State::Connecting);
    link.stop();
    QCOMPARE(link.state(), State::Idle);
    storage->release();
    QTest::qWait(200);
    QCOMPARE(link.state(), State::Idle);
    QVERIFY(record.boxes.isEmpty());
}

void tst_LinkController::outageToldOnce_data()
{
    sqlServers();
}

// While the database is away the operator is told once, sees the readings waiting, cannot
// clear the table behind them, and is told when they are delivered.
void tst_LinkController::outageToldOnce()
{
    QFETCH(QString, backend);
    QTemporaryDir state;
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    QSignalSpy cleared(&link, &LinkController::tableCleared);
    link.setStateDirectory(state.path(), qint64(1) << 30);
    link.setSaveEnabled(true);
    linkUp(link, backend, pty);

    QVERIFY(serverDoes(backend, "stop"));
    for (int i = 0; i < 10; ++i) {
        QVERIFY(pty.send(QByteArray::number(i) + " 1 1 1 1\r"));
        QTest::qWait(50);
    }
    QTRY_COMPARE(record.failures.size(), 1);
    QVERIFY2(record.failures[0].contains(" : Нет связи с базой, показания сохраняются на диске"),
        qPrintable(record.failures[0]));
    QTRY_COMPARE_WITH_TIMEOUT(link.backlog(), 10, 10000);
    link.clearTable();
    QTRY_COMPARE(record.count(" : DelTableError!!!"), 1);

    QVERIFY(serverDoes(backend, "start"));
    QTRY_COMPARE_WITH_TIMEOUT(
        record.count(" : Связь с базой восстановлена, доставлено 10 показаний"), 1, 15000);
    QCOMPARE(link.backlog(), 0);
    QCOMPARE(storedValues(backend, m_file).size(), 10);
    // The one notice of the outage, and the one of the refused clear.
    QCOMPARE(record.failures.size(), 2);

    // Stopped while readings wait: they are counted, kept, and go out at the next link.
    QVERIFY(serverDoes(backend, "stop"));
    QVERIFY(pty.send("10 1 1 1 1\r11 1 1 1 1\r"));
    QTRY_COMPARE_WITH_TIMEOUT(link.backlog(), 2, 10000);
    link.stop();
    QTRY_COMPARE(link.state(), LinkController::State::Idle);
    QCOMPARE(record.count(" : Не доставлено: 2, ждут в очереди до следующей связи"), 1);
    QVERIFY(serverDoes(backend, "start"));
    linkUp(link, backend, pty);
    QCOMPARE(record.count(" : В очереди с прошлого раза: 2, доставляются"), 1);
    QTRY_COMPARE(storedValues(backend, m_file).size(), 12);
    link.clearTable();
    QTRY_COMPARE(cleared.size(), 1);
    QCOMPARE(storedValues(backend, m_file).size(), 0);
}

// A server that stops answering in the middle of a stream (SIGSTOP): the readings still reach
// the disk as they come, the hang is told once its deadline has passed, Stop does not wait for
// the stuck thread, and once the server answers again every reading is in the table once.
void tst_LinkController::hungDatabaseIsAnOutage_data()
{
    sqlServers();
}

void tst_LinkController::hungDatabaseIsAnOutage()
{
    QFETCH(QString, backend);
    QTemporaryDir state;
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    LinkTimings timings;
    timings.hangDeadlineMs = 1500;
    timings.stopDeadlineMs = 500;
    timings.watchIntervalMs = 100;
    timings.reconnectNothingThereMs = 200;
    timings.reconnectFirstMs = 200;
    link.setTimings(timings);
    link.setStateDirectory(state.path(), qint64(1) << 30);
    link.setSaveEnabled(true);
    QList<qint32> waitsUs;
    connect(&link, &LinkController::statementsDurable, this,
        [&](const QList<qint32> &waits) { waitsUs += waits; });
    linkUp(link, backend, pty);

    QVERIFY(serverDoes(backend, "pause"));
    for (int i = 0; i < 10; ++i) {
        QVERIFY(pty.send(QByteArray::number(i) + " 1 1 1 1\r"));
        QTest::qWait(100);
    }
    // Every store is on disk although the server answers nothing.
    QTRY_COMPARE(waitsUs.size(), 10);
    const auto hangNotices = [&record] {
        return std::count_if(record.failures.cbegin(), record.failures.cend(),
            [](const QString &line) { return line.contains(" : База данных не отвечает"); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(hangNotices(), 1, 10000);
    QVERIFY(record.failures.last().contains("показания сохраняются на диске"));

    QVERIFY(serverDoes(backend, "resume"));
    QTRY_COMPARE_WITH_TIMEOUT(storedValues(backend, m_file).size(), 10, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(link.backlog(), 0, 10000);
    QTest::qWait(500); // a late commit of the stuck session would show now
    QList<double> expected;
    for (int i = 0; i < 10; ++i)
        expected << i;
    QCOMPARE(storedValues(backend, m_file), expected);

    // Stopped while a statement hangs: Stop ends at its deadline, the reading kept.
    QVERIFY(serverDoes(backend, "pause"));
    QVERIFY(pty.send("10 1 1 1 1\r"));
    QTRY_COMPARE(waitsUs.size(), 11);
    QTest::qWait(100);
    QElapsedTimer stopping;
    stopping.start();
    link.stop();
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), State::Idle, 5000);
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(serverDoes(backend, "resume"));
    linkUp(link, backend, pty);
    QTRY_COMPARE_WITH_TIMEOUT(storedValues(backend, m_file).size(), 11, 20000);
    QTest::qWait(500);
    QCOMPARE(storedValues(backend, m_file).size(), 11);
}

// An unattended start (keepTrying) opens the port as soon as it knows which database the
// readings are for: a login that hangs keeps no line from the disk.
void tst_LinkController::unattendedStartReadsWhileTheLoginHangs()
{
    TdsStub server(m_dir, { {}, true }); // reads the pre-login and never answers
    QVERIFY(server.started());
    QTemporaryDir state;
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    LinkTimings timings;
    timings.stopDeadlineMs = 500;
    timings.watchIntervalMs = 100;
    link.setTimings(timings);
    link.setStateDirectory(state.path(), qint64(1) << 30);
    link.setSaveEnabled(true);
    QList<qint32> waitsUs;
    connect(&link, &LinkController::statementsDurable, this,
        [&](const QList<qint32> &waits) { waitsUs += waits; });
    link.connectLink(server.login(), pty.slave(), true);
    QTRY_COMPARE(link.state(), State::Linked);
    QVERIFY(pty.send("\r"));
    for (int i = 0; i < 5; ++i) {
        QVERIFY(pty.send(QByteArray::number(i) + " 1 1 1 1\r"));
        QTest::qWait(50);
    }
    QTRY_COMPARE(waitsUs.size(), 5);
    link.stop();
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), State::Idle, 10000);
}

void tst_LinkController::killedInTheMiddleOfAStream_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
    QTest::newRow("babelfish") << "babelfish";
}

// The process is killed (kill -9) while a meter sends 50 lines a second; started again, it
// delivers what it kept: every reading that reached the outbox is in the table, exactly once.
void tst_LinkController::killedInTheMiddleOfAStream()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    emptyTable(backend, m_file);
    const LoginInput login = loginOf(backend);
    const QString passwordFile = m_dir.filePath("password");
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(login.password.toUtf8());
    }
    QTemporaryDir state;
    PtyPair pty;
    const auto startChild = [&](QProcess &child) {
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(LINKCHILD),
            { pty.slave(), login.server, login.login, passwordFile, state.path() });
        return child.waitForStarted() && child.waitForReadyRead(20000)
            && child.readAllStandardOutput().contains("linked");
    };
    const auto outboxCount = [&] {
        qint64 count = -1;
        withTestConnection(
            "sqlite", LinkController::outboxPath(state.path()), [&](QSqlDatabase &db) {
                QSqlQuery query(QStringLiteral("SELECT count(*) FROM outbox"), db);
                count = query.next() ? query.value(0).toLongLong() : -1;
            });
        return count;
    };

    QProcess first;
    QVERIFY(startChild(first));
    QVERIFY(pty.send("\r")); // the meter between two lines
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) {
        QVERIFY(pty.send(QByteArray::number(sent++) + " 1 1 1 1\r"));
        QTest::qWait(20);
    }
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished());
    const QList<double> before = storedValues(backend, m_file);
    const qint64 kept = outboxCount();
    qInfo() << sent << "lines sent," << before.size() << "in the table," << kept
            << "left in the outbox";
    QVERIFY(!before.isEmpty());

    QProcess second;
    QVERIFY(startChild(second));
    QTRY_COMPARE_WITH_TIMEOUT(outboxCount(), 0, 30000);
    const QList<double> after = storedValues(backend, m_file);
    second.kill();
    second.waitForFinished();

    // In order and each once; nothing that was kept is lost.
    QVERIFY(after.size() >= before.size() + kept - 1);
    for (qsizetype i = 0; i < after.size(); ++i)
        QCOMPARE(after[i], double(i));
    // At 50 lines a second only a fraction of a second was in flight.
    QVERIFY2(after.size() >= sent - 15, qPrintable(QString::number(after.size())));
}

// All five channels go to the history file as they come; a link started again later, with
// no database at all, reads them back.
void tst_LinkController::historyKeptAcrossARestart()
{
    QTemporaryDir state;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    {
        PtyPair pty;
        LinkController link;
        LinkRecord record(link);
        link.setStateDirectory(state.path(), qint64(1) << 30);
        link.setHistoryTimings({ 50, 1000, 1000 });
        linkUp(link, QStringLiteral("sqlite"), pty);
        QVERIFY(pty.send("21.5 19.0 x 20.1 64.2\r"));
        QTest::qWait(1100);
        QVERIFY(pty.send("21.7 19.5 18.7 20.1 -3.5\r"));
        QTRY_COMPARE(record.shown.size(), 2);
        link.stop();
        QTRY_COMPARE(link.state(), State::Idle);
    }
    LinkController link;
    QSignalSpy read(&link, &LinkController::keptHistoryRead);
    link.setStateDirectory(state.path(), qint64(1) << 30);
    link.readKeptHistory(startMs - 24 * 3600 * 1000, QDateTime::currentMSecsSinceEpoch());
    QTRY_COMPARE(read.size(), 1);
    const auto rows = read[0][0].value<HistoryRows>();
    QCOMPARE(rows.size(), 2);
    QVERIFY(std::isnan(rows[0].last[2]));
    QCOMPARE(rows[0].last[4], 64.2);
    QCOMPARE(rows[1].last, (HistoryRow::Values { 21.7, 19.5, 18.7, 20.1, -3.5 }));
    QVERIFY(rows[1].timeMs >= startMs);
}

void tst_LinkController::unusableHistoryFileDoesNotStopTheLink_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("logged");
    QTest::newRow("cannot be written") << "folder"
                                       << "не записывается";
    QTest::newRow("not a database") << "garbage"
                                    << "повреждён, отложен как";
}

// The history file is a convenience: whatever is wrong with it is logged once, and the
// readings reach the table all the same.
void tst_LinkController::unusableHistoryFileDoesNotStopTheLink()
{
    QFETCH(QString, damage);
    QFETCH(QString, logged);
    QTemporaryDir state;
    const QString history = LinkController::historyPath(state.path());
    if (damage == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(history));
    } else {
        QFile file(history);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(10000, '\x17'));
    }
    PtyPair pty;
    LinkController link;
    LinkRecord record(link);
    link.setStateDirectory(state.path(), qint64(1) << 30);
    link.setHistoryTimings({ 20, 20, 50 });
    link.setSaveEnabled(true);
    linkUp(link, QStringLiteral("sqlite"), pty);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(pty.send(QByteArray::number(i) + " 1 2 3 4\r"));
        QTest::qWait(40);
    }
    QTRY_COMPARE_WITH_TIMEOUT(storedValues(QStringLiteral("sqlite"), m_file).size(), 5, 20000);
    QTest::qWait(200); // tried again a few times meanwhile
    const QStringList told = record.log.filter(QStringLiteral("Файл истории"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains(history) && told[0].contains(logged), qPrintable(told[0]));
    QVERIFY(record.failures.isEmpty());
    QVERIFY(record.boxes.isEmpty());
    link.stop();
    QTRY_COMPARE(link.state(), State::Idle);
}

QTEST_GUILESS_MAIN(tst_LinkController)
#include "tst_linkcontroller.moc"
