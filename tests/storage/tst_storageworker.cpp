// SPDX-License-Identifier: MIT
#include "privatepostgres.h"
#include "smalldisk.h"
#include "tdsstub.h"
#include "testdatabase.h"
#include "testengine.h"

#include <databaseconnection.h>
#include <databasetarget.h>
#include <odbccatalog.h>
#include <outbox.h>
#include <storageworker.h>
#include <temperaturetable.h>

#include <pirolan/pirolanerror.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

using namespace TestDatabase;

namespace {

struct Row
{
    QDateTime time;
    double value;
};

// Reads the table back through a connection of the test's own thread.
QList<Row> tableRows(const QString &backend, const QString &sqliteFile)
{
    QList<Row> rows;
    withTestConnection(backend, sqliteFile, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT Время, Темп_Улица FROM Темп ORDER BY Время")))
            QTest::qFail(
                qPrintable("verify query: " + query.lastError().text()), __FILE__, __LINE__);
        while (query.next()) {
            const QVariant time = query.value(0);
            // SQLite keeps the time as ISO text; the server hands back a timestamp.
            rows.append({ time.typeId() == QMetaType::QString
                    ? QDateTime::fromString(time.toString(), Qt::ISODateWithMs)
                    : time.toDateTime(),
                query.value(1).toDouble() });
        }
    });
    return rows;
}

QList<double> values(const QList<Row> &rows)
{
    QList<double> result;
    for (const Row &row : rows)
        result.append(row.value);
    return result;
}

// One signal of the worker as it reached the test thread.
struct Outcome
{
    QString signal;
    quint64 attempt = 0;
    QString kind = {};
    QString message = {};
    QStringList t1 = {};
};

// Lives on the test thread and takes the worker's signals through the event queue, so the
// list is only ever touched here, in the order the worker emitted them.
class Recorder : public QObject
{
public:
    explicit Recorder(StorageWorker *worker)
    {
        const auto queued = Qt::QueuedConnection;
        connect(
            worker, &StorageWorker::connected, this,
            [this](quint64 attempt) {
                add({ "connected", attempt });
            },
            queued);
        connect(
            worker, &StorageWorker::connectFailed, this,
            [this](quint64 attempt, const QString &kind, const QString &message) {
                add({ "connectFailed", attempt, kind, message });
            },
            queued);
        connect(
            worker, &StorageWorker::disconnected, this, [this] { add({ "disconnected" }); },
            queued);
        connect(
            worker, &StorageWorker::storeFailed, this,
            [this](const QString &kind, const QString &message) {
                add({ "storeFailed", 0, kind, message });
            },
            queued);
        connect(
            worker, &StorageWorker::deleteOldestFailed, this,
            [this](const QString &kind, const QString &message) {
                add({ "deleteOldestFailed", 0, kind, message });
            },
            queued);
        connect(
            worker, &StorageWorker::tableCleared, this, [this] { add({ "tableCleared" }); },
            queued);
        connect(
            worker, &StorageWorker::clearFailed, this,
            [this](const QString &kind, const QString &message) {
                add({ "clearFailed", 0, kind, message });
            },
            queued);
        connect(
            worker, &StorageWorker::readingsCommitted, this,
            [this](const QStringList &t1) {
                add({ "readingsCommitted", 0, {}, {}, t1 });
            },
            queued);
        connect(
            worker, &StorageWorker::databaseLost, this,
            [this](const QString &kind, const QString &message) {
                add({ "databaseLost", 0, kind, message });
            },
            queued);
        connect(
            worker, &StorageWorker::databaseBack, this,
            [this](qint64 delivered) {
                add({ "databaseBack", quint64(delivered) });
            },
            queued);
        connect(
            worker, &StorageWorker::leftoverFound, this,
            [this](qint64 waiting) {
                add({ "leftoverFound", quint64(waiting) });
            },
            queued);
        connect(
            worker, &StorageWorker::leftUndelivered, this,
            [this](qint64 waiting) {
                add({ "leftUndelivered", quint64(waiting) });
            },
            queued);
        connect(
            worker, &StorageWorker::outboxFailed, this,
            [this](const QString &message) {
                add({ "outboxFailed", 0, {}, message });
            },
            queued);
        connect(
            worker, &StorageWorker::outboxBack, this,
            [this](qint64 held) {
                add({ "outboxBack", quint64(held) });
            },
            queued);
        connect(
            worker, &StorageWorker::otherTargetWaiting, this,
            [this](const QString &target, qint64 waiting) {
                add({ "otherTargetWaiting", quint64(waiting), {}, target });
            },
            queued);
        connect(
            worker, &StorageWorker::loginRefused, this,
            [this](const QString &kind, const QString &message) {
                add({ "loginRefused", 0, kind, message });
            },
            queued);
        connect(
            worker, &StorageWorker::backlogChanged, this,
            [this](qint64 waiting) { backlog = waiting; }, queued);
    }

    // Statements waiting in the outbox, as last told.
    qint64 backlog = 0;

    QStringList committedT1() const
    {
        QStringList t1;
        for (const Outcome &outcome : outcomes)
            t1 += outcome.t1;
        return t1;
    }

    int count(const QString &signal) const
    {
        return int(std::count_if(outcomes.cbegin(), outcomes.cend(),
            [&](const Outcome &outcome) { return outcome.signal == signal; }));
    }

    QList<Outcome> outcomes;

    // Signal names in order: compared whole, a failure shows at once what came back when.
    QStringList signalNames() const
    {
        QStringList names;
        for (const Outcome &outcome : outcomes)
            names.append(outcome.signal);
        return names;
    }

    // Takes what has come so far, leaving the list empty for the next step.
    QList<Outcome> take() { return std::exchange(outcomes, {}); }

private:
    void add(const Outcome &outcome)
    {
        if (!outcome.message.isEmpty())
            qInfo().noquote() << outcome.signal << outcome.kind << "-" << outcome.message;
        outcomes.append(outcome);
    }
};

// The station's pauses, shortened so that no test waits them out.
LinkTimings shortTimings()
{
    LinkTimings timings;
    timings.reconnectNothingThereMs = 200;
    timings.reconnectFirstMs = 200;
    timings.reconnectLongestMs = 1000;
    timings.loginRefusedPauseMs = 1500;
    timings.outboxRetryMs = 200;
    timings.loginTimeoutSeconds = 3;
    return timings;
}

// The worker on a storage thread of its own, as the link runs it.
class StorageThread
{
public:
    StorageThread()
        : worker(new StorageWorker)
        , recorder(worker)
    {
        worker->setTimings(shortTimings());
        worker->moveToThread(&m_thread);
        // The worker closes its connection as it goes, on the thread that opened it.
        QObject::connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
        m_thread.start();
    }

    ~StorageThread()
    {
        if (m_held)
            m_gate.release();
        m_thread.quit();
        m_thread.wait();
    }

    // Queues a call on the worker, as the link's threads do; returns at once.
    template <typename F> void send(F call)
    {
        StorageWorker *target = worker;
        QMetaObject::invokeMethod(
            worker, [target, call] { call(*target); }, Qt::QueuedConnection);
    }

    // Holds the storage thread busy until release(), so what is sent meanwhile queues up.
    [[nodiscard]] bool hold()
    {
        QSemaphore *entered = &m_entered;
        QSemaphore *gate = &m_gate;
        QMetaObject::invokeMethod(
            worker,
            [entered, gate] {
                entered->release();
                gate->acquire();
            },
            Qt::QueuedConnection);
        m_held = m_entered.tryAcquire(1, 10000);
        return m_held;
    }

    void release()
    {
        m_held = false;
        m_gate.release();
    }

    // Waits until the worker has run everything sent so far, then takes in its signals. The
    // worker drains in a turn it schedules behind the request, so the mark goes round twice to
    // land behind that turn.
    [[nodiscard]] bool settle(int timeoutMs = 60000)
    {
        QSemaphore done;
        StorageWorker *target = worker;
        QMetaObject::invokeMethod(
            worker,
            [target, &done] {
                QMetaObject::invokeMethod(
                    target, [&done] { done.release(); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        if (!done.tryAcquire(1, timeoutMs))
            return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }

    StorageWorker *worker;
    Recorder recorder;

private:
    QThread m_thread;
    QSemaphore m_entered;
    QSemaphore m_gate;
    bool m_held = false;
};

QStringList numbered(int count, int from = 1)
{
    QStringList t1;
    for (int i = 0; i < count; ++i)
        t1.append(QString::number(from + i));
    return t1;
}

} // namespace

class tst_StorageWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void statements_data();
    void statements();
    void burstIsOneCommitInOrder_data();
    void burstIsOneCommitInOrder();
    void refusedReadingFailsAlone_data();
    void refusedReadingFailsAlone();
    void clearTakesExactlyTheStoresBeforeIt_data();
    void clearTakesExactlyTheStoresBeforeIt();
    void historyForTheTrend_data();
    void historyForTheTrend();
    void refusals_data();
    void refusals();
    void anyLoginAndPassword_data();
    void anyLoginAndPassword();
    void sqlServerOneRoundTripPerBatch();
    void sqlServerEncryption_data();
    void sqlServerEncryption();
    void tsqlEngineEncryption_data();
    void tsqlEngineEncryption();
    void sqlServerInstanceLookedUp();
    void sqlServerLatinCollation();
    void outageLosesNothing_data();
    void outageLosesNothing();
    void batchInDoubtIsStoredOnce_data();
    void batchInDoubtIsStoredOnce();
    void oldestRowIsFoundAsTheTableHoldsIt_data();
    void oldestRowIsFoundAsTheTableHoldsIt();
    void refusedValueInDoubtIsSetAsideAlone_data();
    void refusedValueInDoubtIsSetAsideAlone();
    void refusedInABacklogIsSetAside_data();
    void refusedInABacklogIsSetAside();
    void fullFileSystem_data();
    void fullFileSystem();
    void memoryGoesFirstWhileTheOutboxIsStuck();
    void changeRefusedWhileOpen();
    void leftoversWaitForTheirOwnDatabase();
    void leftoversAreWhatEarlierRunsLeft();
    void databaseBackIsFoundAtOnce();
    void trimmedOutboxIsDeliveredToTheEnd();
    void deleteTakenFromMemoryIsOwedNothing();
    void crashDeleteIsPaidWhenTheOutboxComesBack();
    void storeInMemoryWaitsForItsDelete();
    void refusedFromMemoryReachesTheQuarantine();
    void sqlServerClosedPort();
    void sqlServerSendsPreLoginAndTimesOut();
    void slowLoginNeverBlocksTheCaller();

private:
    void backends();
    // Connects the worker to the backend's database, emptied; false with a failure recorded.
    bool connectTo(StorageThread &storage, const QString &backend);
    LoginInput loginOf(const QString &backend) const;
    // One row of a day long past in the test's SQLite table, for "Delete Cir" to take.
    void addOldRow();
    // Links the worker to the test's SQLite table, its outbox at the path; the login used.
    LoginInput linkSqliteWithOutbox(StorageThread &storage, const QString &outbox);
    // A certificate no server here has.
    QString otherCertificate();
    // The freetds.conf section of the data source PirolanTls: the server on port, encryption
    // required, the certificate authority trusted. FREETDSCONF names it until cleared.
    void useTlsSection(quint16 port, const QString &authority);
    // Connects through the login and stores one reading: the outcomes' signals.
    QStringList connectAndStore(StorageThread &storage, const LoginInput &login);

    PrivatePostgres m_postgres;
    QTemporaryDir m_dir;
    // The SQLite file of the test, or the one the SQL Server stand-in keeps its table in.
    QString m_sqliteFile;
    std::unique_ptr<TdsStub> m_stub;
    TestEngine m_engine;
    TestEngine m_tlsEngine; // offers TLS, with a certificate of its own
};

void tst_StorageWorker::addOldRow()
{
    withTestConnection("sqlite", m_sqliteFile, [](QSqlDatabase &db) {
        forwardQuery(db, QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES "
                                        "('2000-01-01T00:00:00.000', -1)"));
    });
}

LoginInput tst_StorageWorker::linkSqliteWithOutbox(StorageThread &storage, const QString &outbox)
{
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
    const LoginInput login = loginFor("sqlite", m_sqliteFile);
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    return login;
}

void tst_StorageWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The outage tests stop the server: a server of this program's own, so that the tests of
    // other programs running beside it do not lose theirs.
    QString error;
    if (!m_postgres.start(&error) && !error.isEmpty())
        QFAIL(qPrintable(error));
    writeDataSource(m_dir);
    // A data source whose server is not running: nothing listens on port 1.
    QFile ini(m_dir.filePath("odbc.ini"));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("[Down]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=1\n"
              "Database=Температура\n");
    // SQL Server through a freetds.conf section (FREETDSCONF names the file).
    ini.write("[PirolanTls]\nDriver=FreeTDS\nServername=pirolan-tls\nDatabase=Температура\n");
}

void tst_StorageWorker::init()
{
    QTest::failOnWarning(QRegularExpression("does not belong to the calling thread"));
    QTest::failOnWarning(QRegularExpression("QSqlDatabasePrivate::removeDatabase"));
    m_sqliteFile = createSqliteFile(
        m_dir, QStringLiteral("t%1.sqlite").arg(QRandomGenerator::global()->generate()));
    m_stub.reset();
    if (QByteArray(QTest::currentDataTag()).startsWith("sqlserver")) {
        m_stub = std::make_unique<TdsStub>(m_dir);
        QVERIFY(m_stub->started());
        m_sqliteFile = m_stub->databaseFile();
    }
    if (QByteArray(QTest::currentDataTag()).startsWith("babelfish")) {
        PIROLAN_NEED_ENGINE(m_engine);
        m_sqliteFile = m_engine.where();
    }
}

LoginInput tst_StorageWorker::loginOf(const QString &backend) const
{
    if (backend == QLatin1String("babelfish"))
        return m_engine.login();
    return backend == QLatin1String("sqlserver") ? m_stub->login()
                                                 : loginFor(backend, m_sqliteFile);
}

void tst_StorageWorker::backends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
    QTest::newRow("sqlserver") << "sqlserver";
    QTest::newRow("babelfish") << "babelfish";
}

QString tst_StorageWorker::otherCertificate()
{
    const QString path = m_dir.filePath("other-cert.pem");
    if (!QFile::exists(path)) {
        QProcess openssl;
        openssl.start("openssl",
            { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-days",
                "2", "-keyout", m_dir.filePath("other-key.pem"), "-out", path });
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            QTest::qFail("openssl made no certificate", __FILE__, __LINE__);
    }
    return path;
}

void tst_StorageWorker::useTlsSection(quint16 port, const QString &authority)
{
    QFile conf(m_dir.filePath("freetds.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        QTest::qFail("cannot write freetds.conf", __FILE__, __LINE__);
    conf.write(QStringLiteral("[pirolan-tls]\n\thost = 127.0.0.1\n\tport = %1\n"
                              "\ttds version = 7.4\n\tencryption = require\n"
                              "\tca file = %2\n\tcheck certificate hostname = no\n")
                   .arg(port)
                   .arg(authority)
                   .toUtf8());
    conf.close();
    qputenv("FREETDSCONF", QFile::encodeName(conf.fileName()));
}

QStringList tst_StorageWorker::connectAndStore(StorageThread &storage, const LoginInput &login)
{
    storage.send([login](StorageWorker &worker) {
        worker.ConnectDatabase(login, 1);
        worker.store(QDateTime::currentDateTime(), "21.5");
    });
    if (!storage.settle())
        return {};
    qunsetenv("FREETDSCONF");
    return storage.recorder.signalNames();
}

bool tst_StorageWorker::connectTo(StorageThread &storage, const QString &backend)
{
    emptyTable(backend, m_sqliteFile);
    const LoginInput login = loginOf(backend);
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    if (!storage.settle())
        return false;
    const QList<Outcome> outcomes = storage.recorder.take();
    if (outcomes.size() == 1 && outcomes[0].signal == "connected" && outcomes[0].attempt == 1)
        return true;
    for (const Outcome &outcome : outcomes)
        qWarning().noquote() << outcome.signal << outcome.kind << outcome.message;
    return false;
}

void tst_StorageWorker::statements_data()
{
    backends();
}

void tst_StorageWorker::statements()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);

    StorageThread storage;
    QVERIFY(connectTo(storage, backend));

    // Deleting the oldest row of an empty table succeeds.
    storage.send([](StorageWorker &worker) { worker.deleteOldest(); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList());

    const QDateTime t0(QDate(2026, 1, 13), QTime(23, 59, 59, 998));
    storage.send([t0](StorageWorker &worker) {
        worker.store(t0, "-1.5");
        worker.store(t0.addMSecs(1), "21.5");
        worker.store(t0.addMSecs(2), "22");
    });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList { "readingsCommitted" });
    QCOMPARE(storage.recorder.take()[0].t1, (QStringList { "-1.5", "21.5", "22" }));
    QList<Row> rows = tableRows(backend, m_sqliteFile);
    QCOMPARE(rows.size(), 3);
    // Milliseconds survive, so readings within one second keep their order.
    QCOMPARE(rows[0].time, t0);
    QCOMPARE(rows[1].time, t0.addMSecs(1));
    QCOMPARE(rows[2].time, t0.addMSecs(2));
    QCOMPARE(values(rows), (QList<double> { -1.5, 21.5, 22 }));

    // A delete on its own, outside a burst.
    storage.send([](StorageWorker &worker) { worker.deleteOldest(); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList());
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 21.5, 22 }));

    // Two rows sharing the smallest time both go.
    const QDateTime early = t0.addDays(-1);
    storage.send([early](StorageWorker &worker) {
        worker.store(early, "1");
        worker.store(early, "2");
    });
    QVERIFY(storage.settle());
    storage.send([](StorageWorker &worker) { worker.deleteOldest(); });
    QVERIFY(storage.settle());
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 21.5, 22 }));
    QCOMPARE(storage.recorder.signalNames(), QStringList { "readingsCommitted" });
    storage.recorder.take();

    storage.send([](StorageWorker &worker) { worker.clearTable(); });
    storage.send([](StorageWorker &worker) { worker.DisconnectDatabase(); });
    // Disconnecting what is closed does nothing, and says so all the same.
    storage.send([](StorageWorker &worker) { worker.DisconnectDatabase(); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(),
        (QStringList { "tableCleared", "disconnected", "disconnected" }));
    QCOMPARE(tableRows(backend, m_sqliteFile).size(), 0);
    storage.recorder.take();

    // Once closed, a store fails instead of vanishing.
    storage.send([t0](StorageWorker &worker) { worker.store(t0, "5"); });
    QVERIFY(storage.settle());
    const QList<Outcome> after = storage.recorder.take();
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].signal, "storeFailed");
    QCOMPARE(after[0].kind, "EDatabaseError");
}

void tst_StorageWorker::burstIsOneCommitInOrder_data()
{
    backends();
}

// Readings that queue up while the storage thread is busy are committed together, in the
// order they were sent: one commit, one signal.
void tst_StorageWorker::burstIsOneCommitInOrder()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);

    StorageThread storage;
    QVERIFY(connectTo(storage, backend));

    const QDateTime t0 = QDateTime::currentDateTime();
    const QStringList sent = numbered(50);
    QVERIFY(storage.hold());
    for (int i = 0; i < sent.size(); ++i) {
        const QString t1 = sent[i];
        storage.send([t0, i, t1](StorageWorker &worker) { worker.store(t0.addMSecs(i), t1); });
    }
    storage.release();
    QVERIFY(storage.settle());

    QCOMPARE(storage.recorder.signalNames(), QStringList { "readingsCommitted" });
    QCOMPARE(storage.recorder.outcomes[0].t1, sent);
    QList<double> expected;
    for (const QString &t1 : sent)
        expected.append(t1.toDouble());
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), expected);

    // A long burst is committed in several transactions, so its first readings do not wait
    // for its last ones; still every one of them, in order.
    storage.recorder.take();
    const QStringList longBurst = numbered(300);
    QVERIFY(storage.hold());
    for (int i = 0; i < longBurst.size(); ++i) {
        const QString t1 = longBurst[i];
        storage.send(
            [t0, i, t1](StorageWorker &worker) { worker.store(t0.addSecs(1).addMSecs(i), t1); });
    }
    storage.release();
    QVERIFY(storage.settle());
    QStringList committed;
    for (const Outcome &outcome : storage.recorder.outcomes) {
        QCOMPARE(outcome.signal, QStringLiteral("readingsCommitted"));
        QVERIFY(outcome.t1.size() <= qsizetype(StorageWorker::kMostStatementsPerTransaction));
        committed += outcome.t1;
    }
    QVERIFY(storage.recorder.outcomes.size() > 1);
    QCOMPARE(committed, longBurst);
}

void tst_StorageWorker::refusedReadingFailsAlone_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("kind");
    for (const char *backend : { "sqlite", "postgresql", "sqlserver", "babelfish" }) {
        // The server refuses it, and on PostgreSQL that aborts the whole transaction.
        QTest::addRow("%s: not a number", backend) << backend << "abc"
                                                   << "EOleException";
        // Refused before any statement: a lenient server would store it as 0.
        QTest::addRow("%s: empty T1", backend) << backend << ""
                                               << "EDatabaseError";
        // Line noise (a BREAK reads as 0x00) or an escape sequence: the driver would cut the
        // batch's text at a NUL, and the server would refuse the whole batch.
        QTest::addRow("%s: a NUL byte", backend) << backend << QString(QChar(0)) + " 9"
                                                 << "EDatabaseError";
        QTest::addRow("%s: an escape sequence", backend) << backend << "\x1b[2J1"
                                                         << "EDatabaseError";
        // Values travel as text the server converts: a reading cannot end its string early,
        // with a quote or with a backslash before one.
        QTest::addRow("%s: a quote that would end the string", backend)
            << backend << "2'); DELETE FROM Темп; --"
            << "EOleException";
        QTest::addRow("%s: a backslash before the quote", backend)
            << backend << "2\\'); DELETE FROM Темп; --"
            << "EOleException";
    }
}

// The rows of a burst are committed together, but a reading that is refused fails alone:
// the rows and the delete around it stay done.
void tst_StorageWorker::refusedReadingFailsAlone()
{
    QFETCH(QString, backend);
    QFETCH(QString, bad);
    QFETCH(QString, kind);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);

    StorageThread storage;
    QVERIFY(connectTo(storage, backend));

    const QDateTime t0 = QDateTime::currentDateTime();
    QVERIFY(storage.hold());
    storage.send([t0, bad](StorageWorker &worker) {
        worker.store(t0, "1");
        worker.store(t0.addMSecs(1), bad);
        worker.store(t0.addMSecs(2), "3");
        worker.deleteOldest();
        worker.store(t0.addMSecs(3), "4");
    });
    storage.release();
    QVERIFY(storage.settle());

    // The failure comes first; how the others are grouped into commits is the worker's
    // affair, but all of them are committed, in order.
    const QList<Outcome> outcomes = storage.recorder.outcomes;
    QCOMPARE(outcomes.first().signal, QStringLiteral("storeFailed"));
    const Outcome failure = outcomes.first();
    QCOMPARE(failure.kind, kind);
    QVERIFY(!failure.message.isEmpty());
    if (bad.isEmpty())
        QVERIFY2(failure.message.startsWith("Поле T1 пусто"), qPrintable(failure.message));
    // The operator reads the character escaped, never raw.
    QVERIFY2(!failure.message.contains(QChar(0)) && !failure.message.contains(QChar(0x1b)),
        qPrintable(failure.message));
    QStringList committed;
    for (qsizetype i = 1; i < outcomes.size(); ++i) {
        QCOMPARE(outcomes[i].signal, QStringLiteral("readingsCommitted"));
        committed += outcomes[i].t1;
    }
    QCOMPARE(committed, (QStringList { "1", "3", "4" }));
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 3, 4 }));

    // The connection is fine afterwards.
    storage.recorder.take();
    storage.send([t0](StorageWorker &worker) { worker.store(t0.addMSecs(4), "5"); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList { "readingsCommitted" });
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 3, 4, 5 }));
}

void tst_StorageWorker::clearTakesExactlyTheStoresBeforeIt_data()
{
    backends();
}

// A clear runs where it was queued: the readings sent before it go, the one sent after it
// stays, and the outcomes come back in the order of the requests.
void tst_StorageWorker::clearTakesExactlyTheStoresBeforeIt()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);

    StorageThread storage;
    QVERIFY(connectTo(storage, backend));

    const QDateTime t0 = QDateTime::currentDateTime();
    QVERIFY(storage.hold());
    for (int i = 0; i < 20; ++i)
        storage.send([t0, i](StorageWorker &worker) { worker.store(t0.addMSecs(i), "7"); });
    storage.send([](StorageWorker &worker) { worker.clearTable(); });
    // Earlier than all of the cleared ones: only the queue's order can tell them apart.
    storage.send([t0](StorageWorker &worker) { worker.store(t0.addSecs(-60), "42"); });
    storage.send([](StorageWorker &worker) { worker.DisconnectDatabase(); });
    storage.release();
    QVERIFY(storage.settle());

    QCOMPARE(storage.recorder.signalNames(),
        (QStringList { "readingsCommitted", "tableCleared", "readingsCommitted", "disconnected" }));
    QCOMPARE(storage.recorder.outcomes[0].t1.size(), 20);
    QCOMPARE(storage.recorder.outcomes[2].t1, QStringList { "42" });
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), QList<double> { 42 });
}

void tst_StorageWorker::historyForTheTrend_data()
{
    backends();
}

// The trend reads T1 of the rows before the run: the span asked for, in time order, and the
// newest rows when there are more than it takes.
void tst_StorageWorker::historyForTheTrend()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    StorageThread storage;
    QVERIFY(connectTo(storage, backend));
    const QDateTime t0(QDate(2026, 3, 29), QTime(12, 0, 0, 250));
    storage.send([t0](StorageWorker &worker) {
        worker.store(t0.addSecs(-25 * 3600), "19"); // before the span
        worker.store(t0.addSecs(-7200), "20.5");
        worker.store(t0.addSecs(-3600).addMSecs(1), "-21.25");
        worker.store(t0, "22"); // the run's own: not history
    });
    QVERIFY(storage.settle());
    QList<QList<QPair<qint64, double>>> answers;
    connect(storage.worker, &StorageWorker::historyRead, this,
        [&answers](const QList<QPair<qint64, double>> &points) { answers.append(points); });
    storage.send([t0](StorageWorker &worker) {
        worker.readHistory(t0.addSecs(-24 * 3600), t0, 1000);
        worker.readHistory(t0.addSecs(-24 * 3600), t0, 1);
    });
    QTRY_COMPARE(answers.size(), 2);
    const QList<QPair<qint64, double>> expected { { t0.addSecs(-7200).toMSecsSinceEpoch(), 20.5 },
        { t0.addSecs(-3600).addMSecs(1).toMSecsSinceEpoch(), -21.25 } };
    QCOMPARE(answers[0], expected);
    QCOMPARE(answers[1], expected.mid(1));
}

void tst_StorageWorker::refusals_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("refusal");
    // Where it is refused: at "connect", at the first "store", or at the "open" of a
    // connection to a target no login leads to.
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("kind");
    // What the message says first, before the driver's own words.
    QTest::addColumn<QString>("cause");

    const QString notNumber;
    for (const char *backend : { "sqlite", "postgresql", "sqlserver", "babelfish" })
        QTest::addRow("%s: reading not a number", backend) << backend << "not a number"
                                                           << "store"
                                                           << "EOleException" << QString();
    const QString noTable = "В базе «Температура» нет таблицы Темп (Время, Темп_Улица): ";
    const QString login = "Сервер отклонил вход: неверное имя входа или пароль: ";
    const QString noDatabase = "На сервере нет базы данных «Температура»: ";
    const QString readOnly = "Таблица Темп недоступна для записи: ";
    QTest::newRow("sqlite: file missing") << "sqlite"
                                          << "missing file"
                                          << "connect"
                                          << "EOleException"
                                          << "Файл базы данных не найден: ";
    QTest::newRow("sqlite: empty file") << "sqlite"
                                        << "empty file"
                                        << "connect"
                                        << "EOleException" << noTable;
    QTest::newRow("sqlite: text file") << "sqlite"
                                       << "text file"
                                       << "connect"
                                       << "EOleException"
                                       << "Файл %1 не является базой данных SQLite: ";
    QTest::newRow("sqlite: table without its columns") << "sqlite"
                                                       << "wrong columns"
                                                       << "connect"
                                                       << "EOleException" << noTable;
    QTest::newRow("postgresql: wrong password") << "postgresql"
                                                << "wrong password"
                                                << "connect"
                                                << "EOleException" << login;
    QTest::newRow("postgresql: server down") << "postgresql"
                                             << "server down"
                                             << "connect"
                                             << "EOleException"
                                             << "Сервер недоступен: ";
    QTest::newRow("postgresql: database missing") << "postgresql"
                                                  << "missing database"
                                                  << "open"
                                                  << "EOleException" << noDatabase;
    QTest::newRow("postgresql: table missing") << "postgresql"
                                               << "missing table"
                                               << "open"
                                               << "EOleException" << noTable;
    QTest::newRow("postgresql: login that may only read") << "postgresql"
                                                          << "read only"
                                                          << "connect"
                                                          << "EOleException" << readOnly;
    QTest::newRow("sqlserver: wrong password") << "sqlserver"
                                               << "wrong password"
                                               << "connect"
                                               << "EOleException" << login;
    QTest::newRow("sqlserver: database missing") << "sqlserver"
                                                 << "missing database"
                                                 << "open"
                                                 << "EOleException" << noDatabase;
    QTest::newRow("sqlserver: table missing") << "sqlserver"
                                              << "missing table"
                                              << "connect"
                                              << "EOleException" << noTable;
    QTest::newRow("sqlserver: nothing on the port") << "sqlserver"
                                                    << "server down"
                                                    << "connect"
                                                    << "EOleException"
                                                    << "Сервер «127.0.0.1» недоступен: ";
    QTest::newRow("sqlserver: unknown host") << "sqlserver"
                                             << "unknown host"
                                             << "connect"
                                             << "EOleException"
                                             << "Сервер «no-such-host.invalid» не найден: ";
    // The same refusals from a real T-SQL engine, in its own words and numbers.
    QTest::newRow("babelfish: wrong password") << "babelfish"
                                               << "wrong password"
                                               << "connect"
                                               << "EOleException" << login;
    QTest::newRow("babelfish: database missing") << "babelfish"
                                                 << "missing database"
                                                 << "open"
                                                 << "EOleException" << noDatabase;
    QTest::newRow("babelfish: table missing") << "babelfish"
                                              << "missing table"
                                              << "connect"
                                              << "EOleException" << noTable;
    QTest::newRow("babelfish: login that may only read") << "babelfish"
                                                         << "read only"
                                                         << "connect"
                                                         << "EOleException" << readOnly;
    QTest::newRow("babelfish: nothing on the port") << "babelfish"
                                                    << "server down"
                                                    << "connect"
                                                    << "EOleException"
                                                    << "Сервер «127.0.0.1» недоступен: ";
    // Nothing answers on UDP port 1434 of this machine.
    QTest::newRow("sqlserver: instance, no SQL Server Browser")
        << "sqlserver"
        << "no browser"
        << "connect"
        << "EOleException"
        << "SQL Server Browser на 127.0.0.1 не ответил; укажите порт: 127.0.0.1,1433";
}

// Every refusal arrives as a failure of its kind whose message says first what is wrong,
// then the driver's words, and never the password. Connecting finds what would make every
// reading fail later: no table, a file that is no database, a table that cannot be written.
void tst_StorageWorker::refusals()
{
    QFETCH(QString, backend);
    QFETCH(QString, refusal);
    QFETCH(QString, stage);
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    emptyTable(backend, m_sqliteFile);

    LoginInput login = loginOf(backend);
    if (backend == "sqlite")
        login.password = QStringLiteral("Sekr3t;pw"); // nothing of an SQLite file uses it
    if (backend == "sqlserver" && refusal == "wrong password")
        m_stub = std::make_unique<TdsStub>(m_dir, TdsStub::Options { "Sekr3t;pw" });
    if (backend == "sqlserver")
        login = m_stub->login();
    const QString password = login.password;
    QVERIFY(!password.isEmpty());

    const auto writeFile = [this](const QString &name, const QByteArray &content) {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            QTest::qFail(qPrintable("cannot write " + name), __FILE__, __LINE__);
        return file.fileName();
    };
    if (refusal == "missing file") {
        login.server = m_dir.filePath("none.sqlite");
    } else if (refusal == "empty file") {
        login.server = writeFile("empty.sqlite", {});
    } else if (refusal == "text file") {
        login.server = writeFile("notes.txt", "Время;Темп_Улица\n2026-01-13 12:00;21.5\n");
        cause = cause.arg(login.server);
    } else if (refusal == "wrong columns") {
        login.server = createSqliteFile(m_dir, "columns.sqlite");
        withTestConnection("sqlite", login.server, [](QSqlDatabase &db) {
            QSqlQuery(QStringLiteral("DROP TABLE Темп"), db);
            QSqlQuery(QStringLiteral("CREATE TABLE Темп (Время TEXT, T REAL)"), db);
        });
    } else if (refusal == "missing table" && backend == "sqlserver") {
        withTestConnection(backend, m_sqliteFile,
            [](QSqlDatabase &db) { QSqlQuery(QStringLiteral("DROP TABLE Темп"), db); });
    } else if (refusal == "missing table" && backend == "babelfish") {
        QCOMPARE(m_engine->run({ "DROP TABLE dbo.[Темп]" }), QString());
    } else if (refusal == "wrong password") {
        login.password += "x";
    } else if (refusal == "server down") {
        login.server = backend == "postgresql" ? "Down" : "127.0.0.1,1";
    } else if (refusal == "read only" && backend == "babelfish") {
        m_engine->run({ "DROP USER reader", "DROP LOGIN reader" });
        QCOMPARE(m_engine->run({ "CREATE LOGIN reader WITH PASSWORD = 'Read0nly'",
                     "CREATE USER reader FOR LOGIN reader", "GRANT SELECT ON dbo.[Темп] TO reader" }),
            QString());
        login.login = "reader";
        login.password = "Read0nly";
    } else if (refusal == "unknown host") {
        login.server = "no-such-host.invalid,1433";
    } else if (refusal == "no browser") {
        login.server = "127.0.0.1\\SQLEXPRESS";
    } else if (refusal == "read only") {
        withTestConnection(backend, m_sqliteFile, [](QSqlDatabase &db) {
            QSqlQuery(QStringLiteral("DROP ROLE IF EXISTS reader"), db);
            QSqlQuery(QStringLiteral("CREATE ROLE reader LOGIN PASSWORD 'Read0nly'"), db);
            QSqlQuery(QStringLiteral("GRANT SELECT ON Темп TO reader"), db);
        });
        login.login = "reader";
        login.password = "Read0nly";
    }

    // The engine's table comes back for the rows after this one.
    const auto tableBack = qScopeGuard([&] {
        if (backend == "babelfish" && refusal == "missing table")
            m_engine->run({ "CREATE TABLE dbo.[Темп] ([Время] datetime2(3) NOT NULL, "
                            "[Темп_Улица] float NOT NULL)" });
    });
    QString failureKind;
    QString message;
    QElapsedTimer clock;
    clock.start();
    if (stage == "open") {
        // No login leads anywhere but to "Температура": the target is bent on this side.
        DatabaseTarget target = resolveDatabaseTarget(login, OdbcCatalog::dataSources());
        QVERIFY(target.databaseName.contains("DATABASE=Температура;"));
        target.databaseName.replace("DATABASE=Температура;",
            refusal == "missing database" ? "DATABASE=Нет_такой;" : "DATABASE=postgres;");
        DatabaseConnection connection;
        QVERIFY_THROWS_EXCEPTION(PirolanError, connection.open(target));
        try {
            connection.open(target);
        } catch (const PirolanError &error) {
            failureKind = error.kind();
            message = error.message();
        }
        QVERIFY(!connection.isOpen());
    } else {
        StorageThread storage;
        storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 9); });
        if (stage == "store") {
            const QString t1 = "abc";
            storage.send(
                [t1](StorageWorker &worker) { worker.store(QDateTime::currentDateTime(), t1); });
        }
        QVERIFY(storage.settle());
        // Asking the SQL Server Browser answers later, on the storage thread's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!storage.recorder.outcomes.isEmpty(), 10000);
        QVERIFY(storage.settle());
        const QList<Outcome> outcomes = storage.recorder.outcomes;
        QCOMPARE(outcomes.size(), stage == "store" ? 2 : 1);
        QCOMPARE(outcomes[0].attempt, quint64(9));
        QCOMPARE(outcomes[0].signal, stage == "store" ? "connected" : "connectFailed");
        failureKind = outcomes.last().kind;
        message = outcomes.last().message;
        if (stage == "store") {
            QCOMPARE(outcomes[1].signal, "storeFailed");
            QCOMPARE(tableRows(backend, m_sqliteFile).size(), 0);
        }
    }
    qInfo().noquote() << "refused after" << clock.elapsed() << "ms:" << message;

    QCOMPARE(failureKind, kind);
    QVERIFY(!message.trimmed().isEmpty());
    QVERIFY2(message.startsWith(cause), qPrintable(message));
    // The driver's words follow the cause.
    QVERIFY2(message.size() > cause.size() || refusal == "no browser", qPrintable(message));
    QVERIFY2(!message.contains(password), "the password reached an error text");
    if (refusal == "no browser")
        QVERIFY2(clock.elapsed() < 4000, "the instance lookup must give up within 2 s");
}

void tst_StorageWorker::anyLoginAndPassword_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");

    const QList<std::pair<const char *, QString>> passwords {
        { "semicolon, braces, equals", "p;w}d=x{1" },
        { "closing brace last", "pw;}" },
        { "opening brace first", "{pw" },
        { "braces around", "{pw}" },
        { "quotes", "p\"w'd" },
        { "spaces at both ends", "  pw d " },
        { "plus and percent", "a+b%41" },
        { "backslash", "a\\b" },
        { "Cyrillic", "Пароль;ё" },
        { "empty", "" },
    };
    const QList<std::pair<const char *, QString>> logins {
        { "semicolon", "op;1" },
        { "braces", "{op}" },
        { "closing brace", "o}p" },
        { "equals and quote", "o=p'q" },
        { "Cyrillic", "Оператор" },
    };
    for (const char *backend : { "sqlserver", "postgresql", "babelfish" }) {
        for (const auto &[name, password] : passwords) {
            // PostgreSQL itself takes no empty password, nor the T-SQL engine built on it.
            if (QLatin1String(backend) != "sqlserver" && password.isEmpty())
                continue;
            QTest::addRow("%s: password, %s", backend, name) << backend << "op" << password;
        }
        for (const auto &[name, login] : logins)
            QTest::addRow("%s: login, %s", backend, name) << backend << login << "Pw-1";
    }
}

// Whatever the operator types as login and password reaches the server exactly, through
// each driver's own way of reading a connection string, and the reading is stored.
void tst_StorageWorker::anyLoginAndPassword()
{
    QFETCH(QString, backend);
    QFETCH(QString, login);
    QFETCH(QString, password);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);

    LoginInput input;
    if (backend == "sqlserver") {
        m_stub = std::make_unique<TdsStub>(m_dir, TdsStub::Options { password });
        QVERIFY(m_stub->started());
        m_sqliteFile = m_stub->databaseFile();
        input = m_stub->login(login);
    } else if (backend == "babelfish") {
        input = m_engine.login();
        input.login = login;
        input.password = password;
        QString name = login;
        name.replace(']', "]]");
        QString secret = password;
        secret.replace('\'', "''");
        // A login of an earlier row gets the password of this one.
        if (!m_engine->run({ "ALTER LOGIN [" + name + "] WITH PASSWORD = N'" + secret + "'" })
                 .isEmpty()) {
            QCOMPARE(m_engine->run({ "CREATE LOGIN [" + name + "] WITH PASSWORD = N'" + secret + "'",
                         "CREATE USER [" + name + "] FOR LOGIN [" + name + "]",
                         "GRANT SELECT, INSERT, DELETE ON dbo.[Темп] TO [" + name + "]" }),
                QString());
        }
    } else {
        input = loginFor(backend, m_sqliteFile);
        input.login = login;
        input.password = password;
        withTestConnection(backend, m_sqliteFile, [&](QSqlDatabase &db) {
            QString role = login;
            role.replace('"', "\"\"");
            role = '"' + role + '"';
            QString secret = password;
            secret.replace('\'', "''");
            QSqlQuery query(db);
            query.prepare("SELECT 1 FROM pg_roles WHERE rolname = ?");
            query.addBindValue(login);
            const bool exists = query.exec() && query.next();
            for (const QString &statement : { (exists ? "ALTER ROLE " : "CREATE ROLE ") + role
                         + " LOGIN PASSWORD '" + secret + "'",
                     "GRANT SELECT, INSERT, DELETE ON Темп TO " + role }) {
                if (!query.exec(statement))
                    QTest::qFail(qPrintable(query.lastError().text()), __FILE__, __LINE__);
            }
        });
    }
    emptyTable(backend, m_sqliteFile);

    StorageThread storage;
    storage.send([input](StorageWorker &worker) {
        worker.ConnectDatabase(input, 1);
        worker.store(QDateTime::currentDateTime(), "21.5");
    });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), (QStringList { "connected", "readingsCommitted" }));
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), QList<double> { 21.5 });
    if (backend == "sqlserver") {
        QStringList users;
        for (const QJsonObject &entry : m_stub->log()) {
            if (entry.value("type") == "LOGIN7")
                users << entry.value("user").toString();
        }
        QCOMPARE(users, QStringList { login });
    }
}

// A run of readings reaches SQL Server in one round trip, the rolling window keeps its size,
// and every reading keeps its own millisecond. Whatever a reading's text holds, it is a value:
// one the server refuses fails alone.
void tst_StorageWorker::sqlServerOneRoundTripPerBatch()
{
    m_stub = std::make_unique<TdsStub>(m_dir);
    QVERIFY(m_stub->started());
    m_sqliteFile = m_stub->databaseFile();
    StorageThread storage;
    QVERIFY(connectTo(storage, "sqlserver"));

    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) {
        for (int i = 0; i < 10; ++i)
            worker.store(t0.addMSecs(i), QString::number(i));
    });
    QVERIFY(storage.settle());
    storage.recorder.take();
    // The stand-in logs a request once it has answered it: the log is let settle before it is
    // counted or forgotten, or a late answer's line would count in the next step.
    const auto settledRoundTrips = [this] {
        int logged = -1;
        int now = 0;
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(50);
            now = m_stub->roundTrips();
            if (std::exchange(logged, now) == now && now > 0)
                break;
        }
        return now;
    };
    settledRoundTrips();

    // Stores with deletes between them, as "Save SQL" and "Delete Cir" together send them.
    m_stub->forgetLog();
    const int pairs = int(StorageWorker::kMostStatementsPerTransaction / 2);
    QVERIFY(storage.hold());
    storage.send([t0, pairs](StorageWorker &worker) {
        for (int i = 0; i < pairs; ++i) {
            worker.store(t0.addMSecs(10 + i), QString::number(10 + i));
            worker.deleteOldest();
        }
    });
    storage.release();
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList { "readingsCommitted" });
    QCOMPARE(settledRoundTrips(), 1);
    QList<Row> rows = tableRows("sqlserver", m_sqliteFile);
    QCOMPARE(rows.size(), 10);
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].time, t0.addMSecs(pairs + i));
        QCOMPARE(rows[i].value, double(pairs + i));
    }

    // One reading on its own: one round trip too.
    m_stub->forgetLog();
    storage.recorder.take();
    storage.send([t0](StorageWorker &worker) { worker.store(t0.addSecs(1), "1.25"); });
    QVERIFY(storage.settle());
    QCOMPARE(settledRoundTrips(), 1);

    emptyTable("sqlserver", m_sqliteFile);
    storage.recorder.take();
    const QStringList texts { "1", "2'); DELETE FROM Темп;--", "3", "N'4'", "5",
        QStringLiteral("6") + QChar(0) + "7", "8" };
    QVERIFY(storage.hold());
    storage.send([t0, texts](StorageWorker &worker) {
        for (int i = 0; i < texts.size(); ++i)
            worker.store(t0.addSecs(2).addMSecs(i), texts[i]);
    });
    storage.release();
    QVERIFY(storage.settle());
    QStringList failed;
    QStringList committed;
    for (const Outcome &outcome : storage.recorder.outcomes) {
        if (outcome.signal == "storeFailed")
            failed << outcome.kind;
        committed += outcome.t1;
    }
    // The NUL is refused before the batch: the driver would cut the batch's text at it.
    QCOMPARE(failed, (QStringList { "EOleException", "EOleException", "EDatabaseError" }));
    QCOMPARE(committed, (QStringList { "1", "3", "5", "8" }));
    QCOMPARE(values(tableRows("sqlserver", m_sqliteFile)), (QList<double> { 1, 3, 5, 8 }));
}

void tst_StorageWorker::sqlServerEncryption_data()
{
    QTest::addColumn<QString>("encrypt");
    // How the server is named: "port" (host,port) or "section" (a data source whose
    // freetds.conf section requires encryption and trusts a certificate).
    QTest::addColumn<QString>("reachedBy");
    QTest::addColumn<QString>("trusted"); // the certificate the section trusts
    QTest::addColumn<bool>("connects");

    QTest::newRow("server requires TLS") << "on"
                                         << "port" << QString() << true;
    QTest::newRow("server encrypts the login only") << "off"
                                                    << "port" << QString() << true;
    QTest::newRow("its certificate trusted") << "on"
                                             << "section"
                                             << "stub-cert.pem" << true;
    QTest::newRow("another certificate trusted") << "on"
                                                 << "section"
                                                 << "other-cert.pem" << false;
    QTest::newRow("encryption required, server has none") << "not_sup"
                                                          << "section"
                                                          << "stub-cert.pem" << false;
}

// A server that requires encryption is reached over TLS; an operator who names a freetds.conf
// section through a data source gets the certificate checked, with FreeTDS's own settings.
void tst_StorageWorker::sqlServerEncryption()
{
    QFETCH(QString, encrypt);
    QFETCH(QString, reachedBy);
    QFETCH(QString, trusted);
    QFETCH(bool, connects);

    m_stub = std::make_unique<TdsStub>(
        m_dir, TdsStub::Options { {}, false, encrypt == "not_sup" ? QString() : encrypt });
    QVERIFY(m_stub->started());
    m_sqliteFile = m_stub->databaseFile();
    LoginInput login = m_stub->login();
    if (reachedBy == "section") {
        // The stub's certificate exists once any stub has encrypted in this directory.
        if (!QFile::exists(m_dir.filePath("stub-cert.pem")))
            TdsStub(m_dir, TdsStub::Options { {}, false, "on" });
        useTlsSection(m_stub->port(),
            trusted == "other-cert.pem" ? otherCertificate() : m_dir.filePath(trusted));
        login.server = "PirolanTls";
    }

    StorageThread storage;
    const QStringList signalNames = connectAndStore(storage, login);
    if (!connects) {
        QCOMPARE(signalNames, (QStringList { "connectFailed", "storeFailed" }));
        QVERIFY2(storage.recorder.outcomes[0].message.contains("freetds.conf"),
            qPrintable(storage.recorder.outcomes[0].message));
        QCOMPARE(tableRows("sqlserver", m_sqliteFile).size(), 0);
        return;
    }
    QCOMPARE(signalNames, (QStringList { "connected", "readingsCommitted" }));
    QCOMPARE(values(tableRows("sqlserver", m_sqliteFile)), QList<double> { 21.5 });
    QString tls;
    for (const QJsonObject &entry : m_stub->log()) {
        if (entry.value("type") == "PRELOGIN")
            tls = entry.value("reply").toObject().value("tls_version").toString();
    }
    QVERIFY2(tls.startsWith("TLS"), qPrintable(tls));
}

// "host\instance": the SQL Server Browser on UDP port 1434 tells the instance's port, and the
// connection goes there.
void tst_StorageWorker::tsqlEngineEncryption_data()
{
    QTest::addColumn<bool>("trusted"); // whether the section trusts the engine's certificate
    QTest::newRow("its certificate trusted") << true;
    QTest::newRow("another certificate trusted") << false;
}

// A real server with TLS: a freetds.conf section that requires encryption and trusts the
// server's certificate gets an encrypted session (the server says so itself); one that trusts
// another certificate is refused with the words that point to freetds.conf.
void tst_StorageWorker::tsqlEngineEncryption()
{
    QFETCH(bool, trusted);
    TestEngine &tls = m_tlsEngine;
    QString why;
    if (!tls.ensure(&why, true)) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(QStringLiteral("no T-SQL engine: ") + why));
    }
    useTlsSection(tls->port(), trusted ? tls->certificate() : otherCertificate());
    LoginInput login = tls.login();
    login.server = "PirolanTls";

    StorageThread storage;
    const QStringList signalNames = connectAndStore(storage, login);
    if (!trusted) {
        QCOMPARE(signalNames, (QStringList { "connectFailed", "storeFailed" }));
        QVERIFY2(storage.recorder.outcomes[0].message.contains("freetds.conf"),
            qPrintable(storage.recorder.outcomes[0].message));
        return;
    }
    QCOMPARE(signalNames, (QStringList { "connected", "readingsCommitted" }));
    // Every session of the link's login is encrypted, and there is one.
    const auto sessions = tls->postgresQuery(
        QStringLiteral("SELECT s.ssl, s.version FROM pg_stat_ssl s JOIN pg_stat_activity a "
                       "USING (pid) WHERE a.usename = '%1'")
            .arg(tls->user()));
    QVERIFY(sessions);
    QVERIFY2(!sessions->isEmpty(), "no session of the link on the server");
    for (const QString &session : *sessions)
        QVERIFY2(session.startsWith("t|TLS"), qPrintable(session));
}

void tst_StorageWorker::sqlServerInstanceLookedUp()
{
    QUdpSocket browser;
    if (!browser.bind(QHostAddress::LocalHost, 1434))
        QSKIP("UDP port 1434 is taken here, or binding it needs root");
    m_stub = std::make_unique<TdsStub>(m_dir);
    QVERIFY(m_stub->started());
    m_sqliteFile = m_stub->databaseFile();
    QByteArray asked;
    QObject::connect(&browser, &QUdpSocket::readyRead, [&] {
        while (browser.hasPendingDatagrams()) {
            const QNetworkDatagram request = browser.receiveDatagram();
            asked = request.data();
            const QByteArray text = "ServerName;STATION;InstanceName;SQLEXPRESS;IsClustered;No;"
                                    "Version;15.0.2000.5;tcp;"
                + QByteArray::number(m_stub->port()) + ";;";
            QByteArray answer("\x05", 1);
            answer += char(text.size() & 0xFF);
            answer += char(text.size() >> 8);
            browser.writeDatagram(request.makeReply(answer + text));
        }
    });

    LoginInput login = m_stub->login();
    login.server = "127.0.0.1\\sqlexpress";
    StorageThread storage;
    storage.send([login](StorageWorker &worker) {
        worker.ConnectDatabase(login, 1);
        worker.store(QDateTime::currentDateTime(), "21.5");
    });
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.outcomes.size(), 2, 15000);
    QCOMPARE(storage.recorder.signalNames(), (QStringList { "connected", "readingsCommitted" }));
    QCOMPARE(asked, QByteArray("\x04sqlexpress\0", 12));
    QCOMPARE(values(tableRows("sqlserver", m_sqliteFile)), QList<double> { 21.5 });
}

// A server whose collation has no Cyrillic (a common default) still finds the table and its
// columns, and stores the readings: statements and values travel as Unicode.
void tst_StorageWorker::sqlServerLatinCollation()
{
    m_stub = std::make_unique<TdsStub>(
        m_dir, TdsStub::Options { {}, false, {}, "SQL_Latin1_General_CP1_CI_AS" });
    QVERIFY(m_stub->started());
    m_sqliteFile = m_stub->databaseFile();
    StorageThread storage;
    QVERIFY(connectTo(storage, "sqlserver"));
    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) {
        worker.store(t0, "-3.5");
        worker.store(t0.addMSecs(1), "4");
        worker.deleteOldest();
    });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList { "readingsCommitted" });
    QCOMPARE(values(tableRows("sqlserver", m_sqliteFile)), QList<double> { 4 });
}

void tst_StorageWorker::outageLosesNothing_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("fault");
    QTest::newRow("sqlserver: server restarted") << "sqlserver"
                                                 << "restart";
    QTest::newRow("sqlserver: server hung") << "sqlserver"
                                            << "hang";
    QTest::newRow("babelfish: server restarted") << "babelfish"
                                                 << "restart";
    QTest::newRow("babelfish: server hung") << "babelfish"
                                            << "hang";
    QTest::newRow("postgresql: server restarted") << "postgresql"
                                                  << "restart";
    QTest::newRow("sqlite: file moved away, a new one put there") << "sqlite"
                                                                  << "replace";
}

// A meter sends 5 lines a second while the database goes away for a few seconds and comes
// back: every reading is in the table once, in order, with its own time; the outage is told
// once, and its end once.
void tst_StorageWorker::outageLosesNothing()
{
    QFETCH(QString, backend);
    QFETCH(QString, fault);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    if (backend == "postgresql" && !qEnvironmentVariableIsSet("PIROLAN_PG_CONTROL"))
        QSKIP("scripts/test gives the PostgreSQL server's control");
    const int outageMs = qEnvironmentVariableIntValue("PIROLAN_OUTAGE_MS") > 0
        ? qEnvironmentVariableIntValue("PIROLAN_OUTAGE_MS")
        : 3000;

    StorageThread storage;
    const QString outbox = m_dir.filePath(
        QStringLiteral("outbox-%1.sqlite").arg(QRandomGenerator::global()->generate()));
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
    QVERIFY(connectTo(storage, backend));

    const QDateTime t0 = QDateTime::currentDateTime();
    int sent = 0;
    QTimer meter;
    meter.setInterval(200);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const QDateTime moment = t0.addMSecs(200 * sent);
        const QString t1 = QString::number(sent++);
        storage.send([moment, t1](StorageWorker &worker) { worker.store(moment, t1); });
    });
    meter.start();
    QTest::qWait(1000);

    const auto control = [](const char *what) {
        return QProcess::execute(qEnvironmentVariable("PIROLAN_PG_CONTROL"), { what }) == 0;
    };
    const QString moved = m_sqliteFile + ".old";
    if (fault == "restart" && backend == "sqlserver")
        m_stub->stop();
    else if (fault == "hang" && backend == "sqlserver")
        m_stub->pause();
    else if (fault == "restart" && backend == "babelfish")
        QCOMPARE(m_engine->stop(), QString());
    else if (fault == "hang" && backend == "babelfish")
        QCOMPARE(m_engine->pause(), QString());
    else if (backend == "postgresql")
        QVERIFY(control("stop"));
    else
        QVERIFY(QFile::rename(m_sqliteFile, moved));
    QTest::qWait(outageMs);
    if (fault == "restart" && backend == "sqlserver") {
        QVERIFY(m_stub->restart());
    } else if (fault == "hang" && backend == "sqlserver") {
        m_stub->resume();
    } else if (fault == "restart" && backend == "babelfish") {
        QCOMPARE(m_engine->restart(), QString());
    } else if (fault == "hang" && backend == "babelfish") {
        m_engine->resume();
    } else if (backend == "postgresql") {
        QVERIFY(control("start"));
    } else {
        // The readings go to the file now at the path: a new one, with the table.
        QVERIFY(QFile::copy(createSqliteFile(m_dir, "fresh.sqlite"), m_sqliteFile));
    }
    QTest::qWait(1000);
    meter.stop();

    QStringList expected;
    for (int i = 0; i < sent; ++i)
        expected << QString::number(i);
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.committedT1(), expected, 60000);
    QTRY_COMPARE(storage.recorder.backlog, 0);
    // The readings committed before the file was moved stay in it.
    const QList<Row> rows = (backend == "sqlite" ? tableRows(backend, moved) : QList<Row>())
        + tableRows(backend, m_sqliteFile);
    QCOMPARE(rows.size(), sent);
    for (int i = 0; i < sent; ++i) {
        QCOMPARE(rows[i].value, double(i));
        QCOMPARE(rows[i].time, t0.addMSecs(200 * i));
    }
    const bool told = fault != "hang";
    QCOMPARE(storage.recorder.count("databaseLost"), told ? 1 : 0);
    QCOMPARE(storage.recorder.count("databaseBack"), told ? 1 : 0);
    QCOMPARE(storage.recorder.count("storeFailed"), 0);
    if (told) {
        // Some of them waited in the outbox.
        const auto back
            = std::find_if(storage.recorder.outcomes.cbegin(), storage.recorder.outcomes.cend(),
                [](const Outcome &outcome) { return outcome.signal == "databaseBack"; });
        QVERIFY(back->attempt >= quint64(outageMs / 200 - 2));
    }
    if (backend == "sqlite")
        QFile::remove(moved);
}

void tst_StorageWorker::batchInDoubtIsStoredOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("committed"); // whether the batch in doubt reached the table
    QTest::addColumn<bool>("deletesOnly"); // a batch of a lone "Delete Cir"
    for (const char *backend : { "sqlite", "postgresql", "sqlserver", "babelfish" }) {
        QTest::addRow("%s: batch committed before the crash", backend) << backend << true << false;
        QTest::addRow("%s: batch not committed", backend) << backend << false << false;
        // A lone delete carries the time of the oldest row before it: that row still there
        // says it did not run, so it runs once either way and the window keeps its size.
        QTest::addRow("%s: lone delete committed", backend) << backend << true << true;
        QTest::addRow("%s: lone delete not committed", backend) << backend << false << true;
    }
}

// The process ended (a power cut, kill -9) after it sent a batch and before it knew the
// outcome. At the next link the batch goes to the table exactly once, whichever way it went.
void tst_StorageWorker::batchInDoubtIsStoredOnce()
{
    QFETCH(QString, backend);
    QFETCH(bool, committed);
    QFETCH(bool, deletesOnly);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    emptyTable(backend, m_sqliteFile);

    // The table holds a rolling window of three older rows.
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    const auto insert = [&](const QDateTime &time, int value) {
        withTestConnection(backend, m_sqliteFile, [&](QSqlDatabase &db) {
            // Literal values: the T-SQL engine takes no parameters bound through FreeTDS.
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES ('%1', %2)")
                                .arg(TemperatureTable::timeText(time))
                                .arg(value)))
                QTest::qFail(qPrintable(query.lastError().text()), __FILE__, __LINE__);
        });
    };
    for (int i = 0; i < 3; ++i)
        insert(t0.addMSecs(i), i);

    // What the earlier run left: a batch of store, delete, store, delete sent, and after it a
    // store never sent.
    const QString path = m_dir.filePath(
        QStringLiteral("outbox-%1.sqlite").arg(QRandomGenerator::global()->generate()));
    using Kind = TemperatureTable::Statement::Kind;
    const auto store = [&](int i) {
        return TemperatureTable::Statement { Kind::Store, TemperatureTable::timeText(t0.addSecs(i)),
            QString::number(i) };
    };
    {
        Outbox left(path);
        left.open();
        left.setTarget(
            targetIdentity(resolveDatabaseTarget(loginOf(backend), OdbcCatalog::dataSources())));
        if (deletesOnly) {
            left.append({ { Kind::DeleteOldest } });
            left.markInFlight(left.lastId(), TemperatureTable::timeText(t0));
        } else {
            left.append({ store(10), { Kind::DeleteOldest }, store(11), { Kind::DeleteOldest } });
            left.markInFlight(4);
        }
        left.append({ store(12) });
    }
    if (committed && !deletesOnly) {
        insert(t0.addSecs(10), 10);
        insert(t0.addSecs(11), 11);
    }
    if (committed) {
        withTestConnection(backend, m_sqliteFile, [&](QSqlDatabase &db) {
            forwardQuery(db,
                deletesOnly ? QStringLiteral("DELETE FROM Темп WHERE Темп_Улица = 0")
                            : QStringLiteral("DELETE FROM Темп WHERE Темп_Улица < 2"));
        });
    }

    StorageThread storage;
    storage.send([path](StorageWorker &worker) { worker.useOutbox(path); });
    const LoginInput login = loginOf(backend);
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.outcomes.value(1).signal, "leftoverFound");
    QCOMPARE(storage.recorder.backlog, 0);
    if (deletesOnly) {
        QCOMPARE(storage.recorder.committedT1(), QStringList { "12" });
        QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 1, 2, 12 }));
        return;
    }
    QCOMPARE(storage.recorder.outcomes.value(1).attempt, quint64(5));
    QCOMPARE(storage.recorder.committedT1(), (QStringList { "10", "11", "12" }));
    // The window kept its three rows: the deletes ran once.
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 2, 10, 11, 12 }));
}

void tst_StorageWorker::oldestRowIsFoundAsTheTableHoldsIt_data()
{
    QTest::addColumn<QString>("time"); // the oldest row's time, as another program wrote it
    QTest::newRow("Pirolan's own form") << "2000-01-01T00:00:00.000";
    QTest::newRow("a space between date and time") << "2000-01-01 00:00:00.000";
    QTest::newRow("no milliseconds") << "2000-01-01 00:00:00";
}

// A lone "Delete Cir" in doubt is judged by whether the row that was the oldest before it is
// still there. In an SQLite file the time is text, in whatever form the program that wrote
// the row chose: the oldest row is looked for in that form, never in Pirolan's own, or a delete
// that did not run would be taken for run and the window would grow by one.
void tst_StorageWorker::oldestRowIsFoundAsTheTableHoldsIt()
{
    QFETCH(QString, time);
    withTestConnection("sqlite", m_sqliteFile, [&time](QSqlDatabase &db) {
        forwardQuery(db,
            QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES ('%1', 1)").arg(time));
        forwardQuery(db, QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES "
                                        "('2001-01-01T00:00:00.000', 2)"));
    });
    DatabaseConnection connection;
    connection.open(resolveDatabaseTarget(loginFor("sqlite", m_sqliteFile), {}));
    const QString oldest = connection.oldestTime();
    QCOMPARE(oldest, time);
    QCOMPARE(connection.rowsAtTime(oldest), 1);
}

void tst_StorageWorker::refusedValueInDoubtIsSetAsideAlone_data()
{
    backends();
}

// A crash after a refused value was sent alone, and before it was set aside, leaves it the
// statement in doubt. Looking it up in the table is itself refused (the server cannot compare
// "abc" with a number): no row can hold it, so it goes again and is set aside; nothing waits
// behind it, and no outage is told. It once stopped every delivery for good.
void tst_StorageWorker::refusedValueInDoubtIsSetAsideAlone()
{
    QFETCH(QString, backend);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    emptyTable(backend, m_sqliteFile);
    const QString path = m_dir.filePath(
        QStringLiteral("outbox-%1.sqlite").arg(QRandomGenerator::global()->generate()));
    using Kind = TemperatureTable::Statement::Kind;
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-10);
    {
        Outbox left(path);
        left.open();
        left.setTarget(
            targetIdentity(resolveDatabaseTarget(loginOf(backend), OdbcCatalog::dataSources())));
        left.append({ { Kind::Store, TemperatureTable::timeText(t0), "abc" } });
        left.markInFlight(left.lastId());
        left.append({ { Kind::Store, TemperatureTable::timeText(t0.addMSecs(1)), "3" } });
    }
    StorageThread storage;
    storage.send([path](StorageWorker &worker) { worker.useOutbox(path); });
    const LoginInput login = loginOf(backend);
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    QVERIFY(storage.settle());
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.committedT1(), QStringList { "3" }, 10000);
    QCOMPARE(storage.recorder.count("storeFailed"), 1);
    QCOMPARE(storage.recorder.count("databaseLost"), 0);
    QCOMPARE(storage.recorder.backlog, 0);
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), QList<double> { 3 });
}

void tst_StorageWorker::refusedInABacklogIsSetAside_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("bad");
    for (const char *backend : { "sqlite", "postgresql", "sqlserver", "babelfish" }) {
        QTest::addRow("%s: not a number", backend) << backend << "abc";
        // Kept in the outbox, a NUL once stopped every delivery behind it for good.
        QTest::addRow("%s: a NUL byte", backend) << backend << QString(QChar(0)) + " 9";
    }
}

// A value the server refuses, in the middle of a batch, is set aside alone: the readings
// around it go on, and it waits in the outbox file's quarantine with the reason. Nothing
// else is taken for a refusal.
void tst_StorageWorker::refusedInABacklogIsSetAside()
{
    QFETCH(QString, backend);
    QFETCH(QString, bad);
    PIROLAN_SKIP_WITHOUT_SERVER(backend);
    StorageThread storage;
    const QString path = m_dir.filePath(
        QStringLiteral("outbox-%1.sqlite").arg(QRandomGenerator::global()->generate()));
    storage.send([path](StorageWorker &worker) { worker.useOutbox(path); });
    QVERIFY(connectTo(storage, backend));

    const QDateTime t0 = QDateTime::currentDateTime();
    const QStringList texts { "1", "2", bad, "4", "5" };
    QVERIFY(storage.hold());
    for (int i = 0; i < texts.size(); ++i) {
        const QString t1 = texts[i];
        storage.send([t0, i, t1](StorageWorker &worker) { worker.store(t0.addMSecs(i), t1); });
    }
    storage.release();
    QTRY_COMPARE_WITH_TIMEOUT(
        storage.recorder.committedT1(), (QStringList { "1", "2", "4", "5" }), 15000);
    QCOMPARE(storage.recorder.count("storeFailed"), 1);
    QCOMPARE(storage.recorder.count("databaseLost"), 0);
    QCOMPARE(storage.recorder.backlog, 0);
    QCOMPARE(values(tableRows(backend, m_sqliteFile)), (QList<double> { 1, 2, 4, 5 }));
    withTestConnection("sqlite", path, [&bad](QSqlDatabase &db) {
        QSqlQuery query(QStringLiteral("SELECT t1, reason FROM quarantine"), db);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), bad);
        QVERIFY(!query.value(1).toString().isEmpty());
        QVERIFY(!query.next());
    });
}

void tst_StorageWorker::fullFileSystem_data()
{
    QTest::addColumn<QString>("full"); // "database" or "outbox"
    QTest::newRow("the database's file system full") << "database";
    QTest::newRow("the outbox's file system full") << "outbox";
}

// A file system that fills up: with the database's full, the readings wait in the outbox and
// go out once there is room; with the outbox's full, the operator is told once, the readings
// go from memory straight to the database, and the outbox is used again once there is room.
void tst_StorageWorker::fullFileSystem()
{
    QFETCH(QString, full);
    const SmallDisk disk(m_dir.filePath(QStringLiteral("small")));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    const auto fill = [&disk] { disk.fill(); };

    QString database = m_sqliteFile;
    if (full == "database") {
        database = disk.filePath(QStringLiteral("t.sqlite"));
        QVERIFY(QFile::copy(createSqliteFile(m_dir, "full.sqlite"), database));
    }
    const QString outbox = full == "outbox" ? disk.filePath(QStringLiteral("outbox.sqlite"))
                                            : m_dir.filePath(QStringLiteral("outbox-full.sqlite"));
    StorageThread storage;
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
    const LoginInput login { database, "sa", "", false };
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.take().value(0).signal, "connected");

    fill();
    const QDateTime t0 = QDateTime::currentDateTime();
    for (int i = 0; i < 10; ++i) {
        storage.send(
            [t0, i](StorageWorker &worker) { worker.store(t0.addMSecs(i), QString::number(i)); });
        QTest::qWait(20);
    }
    QVERIFY(storage.settle());
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected << QString::number(i);
    if (full == "outbox") {
        // Told once; the readings go straight to the database meanwhile, as nothing else could
        // keep them through a crash.
        QCOMPARE(storage.recorder.count("outboxFailed"), 1);
        QVERIFY2(storage.recorder.outcomes.first().message.contains(outbox),
            qPrintable(storage.recorder.outcomes.first().message));
        QTRY_COMPARE(storage.recorder.committedT1(), expected);
        QCOMPARE(storedValues("sqlite", database).size(), 10);
        QTest::qWait(500); // a few tries of the full outbox, told no more
        QCOMPARE(storage.recorder.count("outboxFailed"), 1);
        disk.free();
        QTRY_COMPARE(storage.recorder.count("outboxBack"), 1);
        // Not for the rest of the link only: a second fill is weathered the same way.
        fill();
        storage.send([t0](StorageWorker &worker) { worker.store(t0.addMSecs(10), "10"); });
        QTRY_COMPARE(storage.recorder.count("outboxFailed"), 2);
        QTRY_COMPARE(storedValues("sqlite", database).size(), 11);
        disk.free();
        QTRY_COMPARE(storage.recorder.count("outboxBack"), 2);
        return;
    }
    QCOMPARE(storage.recorder.count("databaseLost"), 1);
    QCOMPARE(storage.recorder.committedT1(), QStringList());
    QTest::qWait(500);
    disk.free();
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.committedT1(), expected, 20000);
    QCOMPARE(storage.recorder.count("databaseBack"), 1);
    QCOMPARE(storedValues("sqlite", database).size(), 10);
    storage.send([](StorageWorker &worker) { worker.DisconnectDatabase(); });
    QVERIFY(storage.settle());
}

// Readings kept for one database are never delivered to another: a link to another database
// tells they wait, and a link to theirs delivers them.
void tst_StorageWorker::leftoversWaitForTheirOwnDatabase()
{
    const QString outbox = m_dir.filePath("outbox-leftovers.sqlite");
    const QString away = m_dir.filePath("away.sqlite"); // not there yet
    const QDateTime t0 = QDateTime::currentDateTime();
    {
        StorageThread storage;
        storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
        const LoginInput login { away, "sa", "", false };
        storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1, true); });
        storage.send([t0](StorageWorker &worker) {
            worker.store(t0, "1");
            worker.store(t0.addMSecs(1), "2");
            worker.DisconnectDatabase();
        });
        QTRY_COMPARE(storage.recorder.count("leftUndelivered"), 1);
    }
    {
        StorageThread storage;
        storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
        const LoginInput login { m_sqliteFile, "sa", "", false };
        storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 2); });
        storage.send([t0](StorageWorker &worker) { worker.store(t0.addMSecs(2), "3"); });
        QTRY_COMPARE(storage.recorder.committedT1(), QStringList { "3" });
        QCOMPARE(storage.recorder.count("leftoverFound"), 0);
        const QList<Outcome> others = storage.recorder.outcomes;
        const auto told = std::find_if(others.cbegin(), others.cend(),
            [](const Outcome &o) { return o.signal == "otherTargetWaiting"; });
        QVERIFY(told != others.cend());
        QCOMPARE(told->attempt, quint64(2));
        QVERIFY2(told->message.endsWith("away.sqlite"), qPrintable(told->message));
        QTest::qWait(300);
        QCOMPARE(storedValues("sqlite", m_sqliteFile), QList<double> { 3 });
        storage.send([](StorageWorker &worker) { worker.DisconnectDatabase(); });
        QVERIFY(storage.settle());
    }
    QVERIFY(QFile::copy(createSqliteFile(m_dir, "away-made.sqlite"), away));
    StorageThread storage;
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
    const LoginInput login { away, "sa", "", false };
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 3); });
    QTRY_COMPARE(storage.recorder.committedT1(), (QStringList { "1", "2" }));
    QCOMPARE(storedValues("sqlite", away), (QList<double> { 1, 2 }));
}

// A database that was simply not there is tried at the short pace, whatever the doubling
// backoff has reached, so the first commit follows its return at once.
// "Left from last time" counts what an earlier run left, not the readings an unattended start
// kept while this link's login was still on its way (they are the link's own).
void tst_StorageWorker::leftoversAreWhatEarlierRunsLeft()
{
    const QString path = m_dir.filePath(
        QStringLiteral("outbox-%1.sqlite").arg(QRandomGenerator::global()->generate()));
    using Kind = TemperatureTable::Statement::Kind;
    const QDateTime now = QDateTime::currentDateTime();
    {
        Outbox left(path);
        left.open();
        left.setTarget(targetIdentity(
            resolveDatabaseTarget(loginOf("sqlite"), OdbcCatalog::dataSources())));
        left.append({ { Kind::Store, TemperatureTable::timeText(now.addSecs(-60)), "1" },
            { Kind::DeleteOldest } });
        // Taken after the link was asked for: kept while the login went on.
        left.append({ { Kind::Store, TemperatureTable::timeText(now.addSecs(5)), "2" } });
    }
    StorageThread storage;
    storage.send([path](StorageWorker &worker) { worker.useOutbox(path); });
    const LoginInput login = loginOf("sqlite");
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.outcomes.value(1).signal, "leftoverFound");
    QCOMPARE(storage.recorder.outcomes.value(1).attempt, quint64(2));
    QTRY_COMPARE(storage.recorder.committedT1(), (QStringList { "1", "2" }));
}

void tst_StorageWorker::databaseBackIsFoundAtOnce()
{
    const QString outbox = m_dir.filePath("outbox-back.sqlite");
    const QString later = m_dir.filePath("later.sqlite");
    StorageThread storage;
    LinkTimings timings = shortTimings();
    timings.reconnectFirstMs = 2000; // the doubling alone would wait seconds
    timings.reconnectLongestMs = 60000;
    storage.send([outbox, timings](StorageWorker &worker) {
        worker.setTimings(timings);
        worker.useOutbox(outbox);
    });
    const LoginInput login { later, "sa", "", false };
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1, true); });
    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) { worker.store(t0, "1"); });
    // Setting up the outbox syncs to the disk, which takes seconds on a machine busy syncing.
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.count("databaseLost"), 1, 15000);
    QTest::qWait(3000);
    QVERIFY(QFile::copy(createSqliteFile(m_dir, "later-made.sqlite"), later));
    QElapsedTimer back;
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.committedT1(), QStringList { "1" }, 10000);
    QVERIFY2(back.elapsed() < 2000, qPrintable(QString::number(back.elapsed())));
    QCOMPARE(storage.recorder.count("loginRefused"), 0);
}

// "Delete Cir" with the outbox's disk full between a store and its delete: the delete goes
// from memory, and the mark the store left on disk is cleared once the disk has room, so a
// crash after it never deletes once more.
void tst_StorageWorker::deleteTakenFromMemoryIsOwedNothing()
{
    const SmallDisk disk(m_dir.filePath(QStringLiteral("small-mark")));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    const QString outbox = disk.filePath(QStringLiteral("outbox.sqlite"));

    StorageThread storage;
    const LoginInput login = linkSqliteWithOutbox(storage, outbox);
    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) { worker.store(t0, "1", true); });
    QTRY_COMPARE(storage.recorder.committedT1(), QStringList { "1" });

    disk.fill();
    storage.send([](StorageWorker &worker) { worker.deleteOldest(); });
    QTRY_COMPARE(storage.recorder.count("outboxFailed"), 1);
    QTRY_COMPARE(storedValues("sqlite", m_sqliteFile), QList<double>());
    disk.free();
    QTRY_COMPARE(storage.recorder.count("outboxBack"), 1);

    Outbox after(outbox);
    after.open();
    after.setTarget(targetIdentity(resolveDatabaseTarget(login, OdbcCatalog::dataSources())));
    QVERIFY(!after.deletePending());
}

// The last run ended between a store with "Delete Cir" and its delete, and this link begins
// with an outbox that cannot be written (a power cut's disk errors, a full disk). Once it can,
// the delete the crash left owed is appended, not cleared unpaid: the fault run saw the
// rolling window a row larger after such a start.
void tst_StorageWorker::crashDeleteIsPaidWhenTheOutboxComesBack()
{
    const SmallDisk disk(m_dir.filePath(QStringLiteral("small-crash-mark")));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    const QString outbox = disk.filePath(QStringLiteral("outbox.sqlite"));
    addOldRow();
    const LoginInput login = loginFor("sqlite", m_sqliteFile);
    {
        Outbox crashed(outbox);
        crashed.open();
        crashed.setTarget(targetIdentity(resolveDatabaseTarget(login, OdbcCatalog::dataSources())));
        crashed.append({ { TemperatureTable::Statement::Kind::Store,
                           TemperatureTable::timeText(QDateTime::currentDateTime()), "1" } },
            false, true);
    }
    disk.fill();

    StorageThread storage;
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1); });
    QTRY_COMPARE(storage.recorder.count("outboxFailed"), 1);
    disk.free();
    QTRY_COMPARE(storage.recorder.count("outboxBack"), 1);
    QTRY_COMPARE(storedValues("sqlite", m_sqliteFile), QList<double> { 1 });
    QTRY_COMPARE(storage.recorder.backlog, 0);
}

// With the outbox's disk full, "Save SQL" and "Delete Cir" together: the store waits in memory
// for its delete step and the two are committed together. Committed alone, a crash before the
// delete left the rolling window a row larger (the fault run saw it after power cuts, whose
// outbox could not be written for a few seconds).
void tst_StorageWorker::storeInMemoryWaitsForItsDelete()
{
    const SmallDisk disk(m_dir.filePath(QStringLiteral("small-pair")));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    const QString outbox = disk.filePath(QStringLiteral("outbox.sqlite"));
    addOldRow();

    StorageThread storage;
    const LoginInput login = linkSqliteWithOutbox(storage, outbox);
    QVERIFY(storage.settle());
    disk.fill();

    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) { worker.store(t0, "1", true); });
    QTRY_COMPARE(storage.recorder.count("outboxFailed"), 1);
    QTest::qWait(300); // the delete step's pause, and more
    QCOMPARE(storage.recorder.committedT1(), QStringList());
    QCOMPARE(storedValues("sqlite", m_sqliteFile), QList<double> { -1 });
    storage.send([](StorageWorker &worker) { worker.deleteOldest(); });
    QTRY_COMPARE(storage.recorder.committedT1(), QStringList { "1" });
    QCOMPARE(storedValues("sqlite", m_sqliteFile), QList<double> { 1 });
    // With "Delete Cir" unticked meanwhile, the store goes alone once its step is skipped.
    storage.send([t0](StorageWorker &worker) { worker.store(t0.addMSecs(1), "2", true); });
    storage.send([](StorageWorker &worker) { worker.deleteSkipped(); });
    QTRY_COMPARE(storage.recorder.committedT1(), (QStringList { "1", "2" }));
    disk.free();
}

// A value the database refuses while the outbox cannot be written waits in memory and goes
// into the quarantine once it can: the fault run lost such values to a few seconds of disk
// errors after a power cut, and the rolling window ended a row smaller than its quarantine said.
void tst_StorageWorker::refusedFromMemoryReachesTheQuarantine()
{
    const SmallDisk disk(m_dir.filePath(QStringLiteral("small-refused")));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    const QString outbox = disk.filePath(QStringLiteral("outbox.sqlite"));
    StorageThread storage;
    const LoginInput login = linkSqliteWithOutbox(storage, outbox);
    QVERIFY(storage.settle());
    disk.fill();

    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) {
        worker.store(t0, "1");
        worker.store(t0.addMSecs(1), "abc");
        worker.store(t0.addMSecs(2), "3");
    });
    QTRY_COMPARE(storage.recorder.committedT1(), (QStringList { "1", "3" }));
    QCOMPARE(storage.recorder.count("storeFailed"), 1);
    disk.free();
    QTRY_COMPARE(storage.recorder.count("outboxBack"), 1);
    withTestConnection("sqlite", outbox, [](QSqlDatabase &db) {
        QSqlQuery query(QStringLiteral("SELECT t1, reason FROM quarantine"), db);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("abc"));
        QVERIFY(!query.value(1).toString().isEmpty());
        QVERIFY(!query.next());
    });
}

// An outbox past its limit while the database is away drops its oldest readings: what is left
// is delivered to the end, and the end of the outage is told.
void tst_StorageWorker::trimmedOutboxIsDeliveredToTheEnd()
{
    const QString outbox = m_dir.filePath("outbox-trimmed.sqlite");
    const QString later = m_dir.filePath("trimmed.sqlite");
    StorageThread storage;
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox, 64 * 1024); });
    const LoginInput login { later, "sa", "", false };
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1, true); });
    const QDateTime t0 = QDateTime::currentDateTime();
    storage.send([t0](StorageWorker &worker) {
        for (int i = 0; i < 1000; ++i)
            worker.store(t0.addMSecs(i), QString::number(i));
    });
    QTRY_VERIFY(storage.recorder.backlog > 0);
    QVERIFY(QFile::copy(createSqliteFile(m_dir, "trimmed-made.sqlite"), later));
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.count("databaseBack"), 1, 10000);
    QCOMPARE(storage.recorder.backlog, 0);
    const QList<double> stored = storedValues("sqlite", later);
    QVERIFY2(
        stored.size() > 500 && stored.size() < 1000, qPrintable(QString::number(stored.size())));
    QCOMPARE(stored.last(), 999.0); // the newest kept, the oldest dropped
}

// An open connection refuses to be pointed elsewhere and stays as it was.
// The outbox's disk fills while it holds a backlog for a database that has just come back: the
// backlog cannot be marked as sent, so it waits. The readings that came meanwhile, which only
// memory holds and a crash would take, go straight to the database, each with its own time;
// the backlog follows once the disk has room. They once waited behind it until a kill took them.
void tst_StorageWorker::memoryGoesFirstWhileTheOutboxIsStuck()
{
    const SmallDisk disk(m_dir.filePath(QStringLiteral("small-backlog")));
    if (!disk.mounted())
        QSKIP("mounting a small file system needs root");
    const QString database = m_dir.filePath(QStringLiteral("backlog.sqlite"));
    const LoginInput login { database, "sa", "", false };
    const QString outbox = disk.filePath(QStringLiteral("outbox.sqlite"));
    using Kind = TemperatureTable::Statement::Kind;
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    {
        Outbox left(outbox);
        left.open();
        left.setTarget(targetIdentity(resolveDatabaseTarget(login, {})));
        for (int i = 0; i < 5; ++i)
            left.append({ { Kind::Store, TemperatureTable::timeText(t0.addMSecs(i)),
                QString::number(i) } });
    }
    // The database is not there yet: the link waits for it, the outbox open.
    StorageThread storage;
    storage.send([outbox](StorageWorker &worker) { worker.useOutbox(outbox); });
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 1, true); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.count("databaseLost"), 1);

    disk.fill();
    QVERIFY(QFile::copy(createSqliteFile(m_dir, "backlog-made.sqlite"), database));
    const QDateTime t1 = QDateTime::currentDateTime();
    for (int i = 10; i < 20; ++i) {
        storage.send(
            [t1, i](StorageWorker &worker) { worker.store(t1.addMSecs(i), QString::number(i)); });
        QTest::qWait(20);
    }
    QStringList live;
    for (int i = 10; i < 20; ++i)
        live << QString::number(i);
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.committedT1(), live, 10000);
    QCOMPARE(storedValues("sqlite", database).size(), 10);

    disk.free();
    QTRY_COMPARE_WITH_TIMEOUT(storedValues("sqlite", database).size(), 15, 10000);
    // In time order whatever the order of commits.
    QCOMPARE(storedValues("sqlite", database).mid(0, 5), (QList<double> { 0, 1, 2, 3, 4 }));
}

void tst_StorageWorker::changeRefusedWhileOpen()
{
    const LoginInput login = loginFor("sqlite", m_sqliteFile);
    const DatabaseTarget target = resolveDatabaseTarget(login, {});
    DatabaseConnection connection;
    connection.open(target);
    // The same login again changes nothing.
    connection.open(resolveDatabaseTarget(login, {}));
    QVERIFY(connection.isOpen());

    const QString other = createSqliteFile(m_dir, "other.sqlite");
    QVERIFY_THROWS_EXCEPTION(
        EDatabaseError, connection.open(resolveDatabaseTarget({ other, "sa", "", false }, {})));
    QVERIFY(connection.isOpen());
    connection.execute(TemperatureTable::kStore,
        { { ":DataTime", TemperatureTable::timeText(QDateTime::currentDateTime()) },
            { ":T1", "1" } });
    QCOMPARE(storedValues("sqlite", m_sqliteFile), QList<double> { 1 });
    QCOMPARE(storedValues("sqlite", other), QList<double>());
}

void tst_StorageWorker::sqlServerClosedPort()
{
    if (!OdbcCatalog::driverNames().contains(QLatin1String(kFreeTdsDriver)))
        QSKIP("the FreeTDS ODBC driver is not installed");
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    StorageThread storage;
    const LoginInput login { QStringLiteral("127.0.0.1,%1").arg(port), "sa", "Sekr3tPw", false };
    QElapsedTimer clock;
    clock.start();
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 3); });
    QVERIFY(storage.settle());
    QCOMPARE(storage.recorder.signalNames(), QStringList { "connectFailed" });
    const Outcome failure = storage.recorder.outcomes[0];
    QCOMPARE(failure.attempt, quint64(3));
    QCOMPARE(failure.kind, "EOleException");
    QVERIFY(!failure.message.isEmpty());
    QVERIFY(!failure.message.contains("Sekr3tPw"));
    QVERIFY2(clock.elapsed() < 5000, "a refused connection must not wait for the login timeout");
}

// A listener that takes the TCP connection and never answers: the driver must send its TDS
// pre-login (packet type 0x12) to the given host and port, and give up after the login
// timeout instead of hanging.
void tst_StorageWorker::sqlServerSendsPreLoginAndTimesOut()
{
    if (!OdbcCatalog::driverNames().contains(QLatin1String(kFreeTdsDriver)))
        QSKIP("the FreeTDS ODBC driver is not installed");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(
            socket, &QTcpSocket::readyRead, [&received, socket] { received += socket->readAll(); });
    });

    StorageThread storage;
    const LoginInput login { QStringLiteral("127.0.0.1,%1").arg(server.serverPort()), "sa",
        "Sekr3tPw", false };
    QElapsedTimer clock;
    clock.start();
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 4); });
    // The listener answers on this thread, so wait with its event loop running.
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.outcomes.size(), 1, 60000);
    const qint64 elapsed = clock.elapsed();
    const Outcome failure = storage.recorder.outcomes[0];
    QCOMPARE(failure.signal, "connectFailed");
    QCOMPARE(failure.kind, "EOleException");
    QVERIFY(!failure.message.contains("Sekr3tPw"));
    QVERIFY(!received.isEmpty());
    QCOMPARE(quint8(received.at(0)), quint8(0x12));
    qInfo() << "gave up after" << elapsed << "ms";
    QVERIFY2(elapsed < (shortTimings().loginTimeoutSeconds + 5) * 1000,
        "the login timeout did not bound the attempt");
}

// While a login hangs on the storage thread, the caller's thread keeps serving its events,
// and requests it queues meanwhile are answered after the login, in order.
void tst_StorageWorker::slowLoginNeverBlocksTheCaller()
{
    if (!OdbcCatalog::driverNames().contains(QLatin1String(kFreeTdsDriver)))
        QSKIP("the FreeTDS ODBC driver is not installed");
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });

    StorageThread storage;
    const LoginInput login { QStringLiteral("127.0.0.1,%1").arg(silent.serverPort()), "sa", "x",
        false };
    storage.send([login](StorageWorker &worker) { worker.ConnectDatabase(login, 5); });
    // Wait until the driver is in its login before queuing more.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);

    QElapsedTimer clock;
    clock.start();
    storage.send([](StorageWorker &worker) { worker.store(QDateTime::currentDateTime(), "1"); });
    storage.send([](StorageWorker &worker) { worker.DisconnectDatabase(); });
    // The login holds the storage thread for its timeout; a busy machine may hold this one
    // briefly.
    QVERIFY2(clock.elapsed() < 1000, "queuing a request waited for the storage thread");

    sinceTick.start();
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(storage.recorder.outcomes.size(), 3, 60000);
    timer.stop();
    QCOMPARE(storage.recorder.signalNames(),
        (QStringList { "connectFailed", "storeFailed", "disconnected" }));
    qInfo() << ticks << "ticks, longest gap" << longestGap << "ms";
    QVERIFY2(ticks >= 50, qPrintable(QString::number(ticks)));
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
}

QTEST_GUILESS_MAIN(tst_StorageWorker)
#include "tst_storageworker.moc"
