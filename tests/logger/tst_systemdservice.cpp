// SPDX-License-Identifier: MIT
// The logger under systemd: readiness, the status line, the watchdog fed only while every
// thread of the link answers, and the journal's priorities.
#include <ptypair.h>
#include <testdatabase.h>

#include <linkcontroller.h>
#include <servicestatus.h>
#include <statefolder.h>
#include <systemdservice.h>

#include <QObject>
#include <QProcess>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using State = LinkController::State;

namespace {

// The socket systemd listens on for a service's notifications, and what came to it.
class NotifySocket : public QObject
{
public:
    explicit NotifySocket(const QString &path)
        : m_path(path)
    {
        // Non-blocking, so the drain loop in the notifier ends when the queue is empty instead of
        // stalling the event loop.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // The result is kept for bound(), which init checks before any test relies on the socket.
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        // Each activation drains every queued datagram, so one entry of datagrams is one
        // notification, in arrival order.
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
                datagrams << QByteArray(buffer, n);
        });
    }
    // Closing the descriptor leaves the socket file on disk, which is why init removes the path
    // before binding again.
    ~NotifySocket() override { ::close(m_fd); }

    bool bound() const { return m_bound; }
    // Counts whole datagrams equal to the argument, so a notification sent together with other
    // fields is not counted.
    qsizetype count(const QByteArray &datagram) const { return datagrams.count(datagram); }
    // The last STATUS= said.
    QString status() const
    {
        // Newest datagram first, each split into its newline-separated fields, so a combined
        // "READY=1\nSTATUS=..." still yields its status; an empty string when no STATUS= came.
        for (auto it = datagrams.crbegin(); it != datagrams.crend(); ++it) {
            for (const QByteArray &field : it->split('\n')) {
                if (field.startsWith("STATUS="))
                    return QString::fromUtf8(field.mid(7));
            }
        }
        return {};
    }

    // Public so tests can check first(), isEmpty() and wait on its growth directly.
    QByteArrayList datagrams;

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QSocketNotifier *m_notifier = nullptr;
};

// Runs on thread until released: a test holding one of the link's threads on purpose.
class ThreadHold
{
public:
    explicit ThreadHold(QThread &thread)
    {
        // The queued lambda runs on the thread's event loop and blocks on the semaphore, so that
        // thread handles nothing else until release.
        m_context.moveToThread(&thread);
        QMetaObject::invokeMethod(
            &m_context, [this] { m_release.acquire(); }, Qt::QueuedConnection);
    }
    // Releasing here frees the thread even when a failed check leaves the test early.
    ~ThreadHold() { release(); }
    void release()
    {
        // The flag gives the semaphore only one token, so calling release and then the destructor
        // does not add a second.
        if (!m_released)
            m_release.release();
        m_released = true;
    }

private:
    QObject m_context;
    QSemaphore m_release;
    bool m_released = false;
};

} // namespace

// Each test gets its own notify socket from init, and NOTIFY_SOCKET points both the in-process
// service and started loggers at it.
class tst_SystemdService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statusLine_data();
    void statusLine();
    void loggerTellsSystemdWhatItDoes();
    void loggerThatCannotStartSaysSoAsAFailure_data();
    void loggerThatCannotStartSaysSoAsAFailure();
    void watchdogStarvesWhileAThreadIsStuck_data();
    void watchdogStarvesWhileAThreadIsStuck();
    void storageThreadLeftBehindIsNotAsked();

private:
    // Starts the real logger with standard error on the file journal, named the journal's
    // stream, as systemd starts it.
    void startAsService(QProcess &logger, const QString &journal, const QStringList &arguments);

    QTemporaryDir m_dir;
    std::unique_ptr<NotifySocket> m_socket;
};

void tst_SystemdService::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_SystemdService::init()
{
    // Named after the test function so no test reads another's notifications; the old file is
    // removed because bind fails on an existing path.
    const QString path = m_dir.filePath(QStringLiteral("notify-%1").arg(QTest::currentTestFunction()));
    QFile::remove(path);
    m_socket = std::make_unique<NotifySocket>(path);
    QVERIFY(m_socket->bound());
    // Set in this process's environment, so SystemdService objects made here and children started
    // later with systemEnvironment both see it.
    qputenv("NOTIFY_SOCKET", QFile::encodeName(path));
    // Cleared so only tests that set WATCHDOG_USEC themselves get feeding, and no inherited
    // watchdog pid applies.
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

void tst_SystemdService::cleanup()
{
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    m_socket.reset();
}

void tst_SystemdService::startAsService(
    QProcess &logger, const QString &journal, const QStringList &arguments)
{
    // The journal must exist before it is stat'ed; opening it for writing also empties it from an
    // earlier run.
    QFile(journal).open(QIODevice::WriteOnly);
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(journal).constData(), &status), 0);
    // The environment is read at this call, so any qputenv such as WATCHDOG_USEC has to come
    // before startAsService.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // JOURNAL_STREAM as device:inode; standard error is redirected to this same file below, so the
    // pair matches what the logger finds on its own standard error.
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
        QStringLiteral("%1:%2").arg(qulonglong(status.st_dev)).arg(qulonglong(status.st_ino)));
    logger.setProcessEnvironment(environment);
    logger.setStandardErrorFile(journal);
    logger.start(QStringLiteral(PIROLAN_LOGGER), arguments);
}

void tst_SystemdService::statusLine_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("databaseTrouble");
    QTest::addColumn<QString>("linkFailure");
    QTest::addColumn<QString>("status");
    const int linked = int(State::Linked);
    // Every expected line ends with these counts, from backlog 7 and storedToday "1234" set in
    // statusLine.
    const QString counts = QStringLiteral("; в очереди 7, сегодня сохранено 1234");
    QTest::newRow("all well") << linked << true << false << "" << ""
                              << "Связь ОК" + counts;
    QTest::newRow("database away")
        << linked << true << false << "EOleException - Connection refused" << ""
        << "Нет связи с базой: EOleException - Connection refused" + counts;
    // Port closed and stale together give "Прибор недоступен" with no seconds of silence, after
    // the database trouble and a "; ".
    QTest::newRow("meter away, database away too")
        << linked << false << true << "EOleException - refused" << ""
        << "Нет связи с базой: EOleException - refused; Прибор недоступен" + counts;
    // Stale with the port open gives the silence, 42 s from silentSeconds, which no other row
    // shows.
    QTest::newRow("meter silent") << linked << true << true << "" << ""
                                  << "Нет данных 42 с" + counts;
    QTest::newRow("logging in") << int(State::Connecting) << false << false << "" << ""
                                << "Соединение с базой" + counts;
    // The carriage return in the link failure comes out as a space.
    QTest::newRow("waiting to try again")
        << int(State::Idle) << false << false << ""
        << "EOleException - Outbox\rОшибка соединения"
        << "Нет связи: EOleException - Outbox Ошибка соединения" + counts;
    // A server's words end no field of the protocol and start none.
    QTest::newRow("a server's line ends")
        << linked << true << false << "E - bad\nREADY=1\x1b[31m" << ""
        << "Нет связи с базой: E - bad READY=1\\x1b[31m" + counts;
}

void tst_SystemdService::statusLine()
{
    QFETCH(int, state);
    QFETCH(bool, portOpen);
    QFETCH(bool, stale);
    QFETCH(QString, databaseTrouble);
    QFETCH(QString, linkFailure);
    QFETCH(QString, status);
    LinkGlance glance;
    glance.state = State(state);
    glance.portOpen = portOpen;
    glance.stale = stale;
    glance.silentSeconds = 42;
    glance.databaseTrouble = databaseTrouble;
    glance.linkFailure = linkFailure;
    glance.backlog = 7;
    glance.storedToday = QStringLiteral("1234");
    // Like the carriage return above, a newline in a server's text becomes a space and ESC is
    // written as the four characters \x1b, so no text can start a new protocol field.
    QCOMPARE(serviceStatusText(glance), status);
}

// The real logger as systemd starts it: ready once linked, its status line following the
// meter, the watchdog fed, stopping said; every line on the journal's stream with its
// priority and no date-time.
void tst_SystemdService::loggerTellsSystemdWhatItDoes()
{
    const QString sqlite = TestDatabase::createSqliteFile(m_dir, QStringLiteral("service.sqlite"));
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString journal = m_dir.filePath(QStringLiteral("journal"));
    // 400000 µs, a 0.4 s watchdog interval, set before the start so the logger inherits it.
    qputenv("WATCHDOG_USEC", "400000");
    QProcess logger;
    startAsService(logger, journal,
        { "--port", pty.slave(), "--server", sqlite, "--save", "--state-dir",
            m_dir.filePath(QStringLiteral("service-state")) });
    QVERIFY(logger.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!m_socket->datagrams.isEmpty(), 10000);
    // Readiness and the first status come in one datagram, and nothing precedes it.
    QVERIFY2(m_socket->datagrams.first().startsWith("READY=1\nSTATUS="),
        m_socket->datagrams.first().constData());

    QTRY_VERIFY_WITH_TIMEOUT(m_socket->status().startsWith(QStringLiteral("Связь ОК")), 10000);
    // A bare line end first, since the logger drops everything up to the first line end after the
    // port opens; the five numbered lines then count whole.
    QVERIFY(pty.send("\r"));
    for (int i = 1; i <= 5; ++i)
        QVERIFY(pty.send(QByteArray::number(i) + " 2 3 4 5\r"));
    // Counted since the logger started, which was today.
    const QRegularExpression linkedAndStored(
        QStringLiteral("^Связь ОК; в очереди 0, сегодня сохранено 5 \\(с \\d\\d:\\d\\d\\)$"));
    // Five lines sent, five stored today, none queued, with the time counting began.
    QTRY_VERIFY2_WITH_TIMEOUT(linkedAndStored.match(m_socket->status()).hasMatch(),
        qPrintable(m_socket->status()), 10000);
    // At least three feeds, about 1.2 s of watchdog at the 0.4 s interval.
    QTRY_VERIFY(m_socket->count("WATCHDOG=1") >= 3);
    // Closing the master makes the meter disappear, which the status line must follow.
    pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(m_socket->status().startsWith(QStringLiteral("Прибор недоступен")), 10000);

    logger.terminate();
    QVERIFY(logger.waitForFinished(30000));
    QCOMPARE(logger.exitCode(), 0);
    // Exactly one STOPPING=1, not one per shutdown step.
    QTRY_COMPARE(m_socket->count("STOPPING=1"), 1);
    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(QStringLiteral("<6>Соединение MSSQL ОК!")), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(QStringLiteral("<6>Отключение от базы!")), qPrintable(lines.join('\n')));
    bool meterAwayWarned = false;
    for (const QString &line : lines) {
        // Every line starts with priority 3, 4 or 6 followed by a non-digit, so no line begins
        // with a date-time.
        QVERIFY2(QRegularExpression(QStringLiteral("^<[346]>\\D")).match(line).hasMatch(),
            qPrintable(line));
        meterAwayWarned |= line.startsWith(QStringLiteral("<4>Прибор отключён"));
    }
    QVERIFY2(meterAwayWarned, qPrintable(lines.join('\n')));
}

void tst_SystemdService::loggerThatCannotStartSaysSoAsAFailure_data()
{
    QTest::addColumn<bool>("folderHeld");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("bad option") << false << 2;
    QTest::newRow("state folder held") << true << 3;
}

// Why a service did not start is found with journalctl -p err, and it never says it is ready.
void tst_SystemdService::loggerThatCannotStartSaysSoAsAFailure()
{
    QFETCH(bool, folderHeld);
    QFETCH(int, exitCode);
    const QString folder = m_dir.filePath(QStringLiteral("held-%1").arg(folderHeld));
    // Claimed in this process, so the started logger finds the folder held and must end with code
    // 3.
    StateFolder holder(folder);
    if (folderHeld)
        QVERIFY(holder.claim());
    const QString journal = m_dir.filePath(QStringLiteral("journal-refused"));
    QProcess logger;
    startAsService(logger, journal,
        { "--port", "/dev/ttyS0", "--server", m_dir.filePath("x.sqlite"), "--state-dir", folder,
            folderHeld ? "--save" : "--baud=fast" });
    QVERIFY(logger.waitForFinished(10000));
    QCOMPARE(logger.exitCode(), exitCode);
    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Every line of a refused start has error priority, so journalctl -p err shows all of it.
    for (const QString &line : lines)
        QVERIFY2(line.startsWith(QStringLiteral("<3>")), qPrintable(line));
    // A short wait lets any late datagram arrive before asserting none came, not even READY.
    QTest::qWait(100);
    QVERIFY(m_socket->datagrams.isEmpty());
}

void tst_SystemdService::watchdogStarvesWhileAThreadIsStuck_data()
{
    QTest::addColumn<QString>("thread");
    QTest::newRow("reader") << "reader";
    QTest::newRow("outbox") << "outbox";
    QTest::newRow("storage") << "storage";
}

// A thread that stops answering stops the feeding, and says so once; fed again once it
// answers.
void tst_SystemdService::watchdogStarvesWhileAThreadIsStuck()
{
    QFETCH(QString, thread);
    // A 300 ms watchdog interval, so three intervals fit in the 900 ms wait below.
    qputenv("WATCHDOG_USEC", "300000");
    LinkController link;
    QStringList logged;
    SystemdService service(link, [&](const QString &suffix) { logged << suffix; });
    service.ready();
    QTRY_VERIFY(m_socket->count("WATCHDOG=1") >= 2);

    // "outbox" names the writer thread; any other row value falls to the storage thread.
    QThread &held = thread == QLatin1String("reader") ? link.readerThread()
        : thread == QLatin1String("outbox")           ? link.writerThread()
                                                      : link.storageThread();
    ThreadHold hold(held);
    // Exactly one warning once the held thread stops answering.
    QTRY_COMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(QStringLiteral(" : Поток %1 не отвечает").arg(thread)),
        qPrintable(logged.first()));
    const qsizetype fed = m_socket->count("WATCHDOG=1");
    QTest::qWait(900); // three intervals
    // No feed and no second warning while the thread stays held.
    QCOMPARE(m_socket->count("WATCHDOG=1"), fed);
    QCOMPARE(logged.size(), 1);

    hold.release();
    // Released, the thread answers again and feeding resumes with at least two more.
    QTRY_VERIFY(m_socket->count("WATCHDOG=1") >= fed + 2);
}

// A storage thread stuck in a driver past its deadline is left behind and replaced: the
// fresh one is asked, and the watchdog goes on being fed.
void tst_SystemdService::storageThreadLeftBehindIsNotAsked()
{
    qputenv("WATCHDOG_USEC", "600000");
    const QString sqlite = TestDatabase::createSqliteFile(m_dir, QStringLiteral("behind.sqlite"));
    QTemporaryDir state;
    PtyPair pty;
    QVERIFY(pty.isValid());
    LinkController link;
    LinkTimings timings;
    // A 300 ms deadline checked every 50 ms, so the held storage thread is left behind well within
    // the wait below.
    timings.hangDeadlineMs = 300;
    timings.watchIntervalMs = 50;
    link.setTimings(timings);
    link.setStateDirectory(state.path(), qint64(1) << 30);
    QStringList logged;
    SystemdService service(link, [&](const QString &suffix) { logged << suffix; });
    service.ready();
    link.connectLink(TestDatabase::loginFor(QStringLiteral("sqlite"), sqlite), pty.slave());
    QTRY_COMPARE_WITH_TIMEOUT(link.state(), State::Linked, 10000);

    // The current storage thread is kept by address to see the link switch to a fresh one.
    QThread *stuck = &link.storageThread();
    ThreadHold hold(*stuck);
    QTRY_VERIFY(&link.storageThread() != stuck);
    const qsizetype fed = m_socket->count("WATCHDOG=1");
    // 1800 ms is three 600 ms intervals; at least four feeds must come in them.
    QTest::qWait(1800); // three intervals
    QVERIFY(m_socket->count("WATCHDOG=1") >= fed + 4);
    // The thread left behind draws no "not answering" warning.
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));
    // Lets the abandoned thread finish its blocked call.
    hold.release();
}

// A console event loop is enough: the socket notifier and the QTRY macros run on it.
QTEST_GUILESS_MAIN(tst_SystemdService)
#include "tst_systemdservice.moc"
