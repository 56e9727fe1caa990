// SPDX-License-Identifier: MIT
#include <ptypair.h>
#include <receivepipeline.h>
#include <serialreader.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

// termios2 and not <termios.h>: the two define the same names, and only termios2 gives any
// rate as a number.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

const QString kNoSuchPort = QStringLiteral("Попытка открыть несуществующий COM-порт");
const QString kPortBusy = QStringLiteral("Порт занят другой программой");
const QString kReadFailure = QStringLiteral(" : Ошибка BComPort1RxChar!!!");
const QString kDeviceBack = QStringLiteral(" : Прибор снова на связи");

// A device that went away is looked for again at this pace, not every second.
const SerialReader::Timing kShortReopen { 50 };

// Every rate the window offers, the non-standard ones included.
const QList<qint32> kRates = { 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000,
    57600, 115200, 128000, 256000 };

// The rate the device is set to now, read through the master: it shares the slave's settings.
qint32 deviceRate(const PtyPair &pty)
{
    struct termios2 settings = {};
    if (::ioctl(pty.master(), TCGETS2, &settings) != 0)
        return -1;
    return qint32(settings.c_ospeed);
}

double cpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The meter: a line "N 1 2 3 4" with N counting from 1, written in two halves on
// alternate ticks so lines also end in a later chunk than they start.
class Meter
{
public:
    Meter(const PtyPair &pty, int intervalMs)
        : m_pty(pty)
    {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    int linesSent() const { return m_next - 1; }

private:
    void tick()
    {
        if (!m_secondHalf)
            m_pty.send(QByteArray::number(m_next) + " 1 2");
        else
            m_pty.send(QByteArray(" 3 4\r"));
        m_next += m_secondHalf;
        m_secondHalf = !m_secondHalf;
    }

    const PtyPair &m_pty;
    QTimer m_timer;
    int m_next = 1;
    bool m_secondHalf = false;
};

// Every signal the reader gives, recorded.
struct Record
{
    explicit Record(SerialReader &reader)
        : opened(&reader, &SerialReader::opened)
        , openFailed(&reader, &SerialReader::openFailed)
        , closed(&reader, &SerialReader::closed)
        , applied(&reader, &SerialReader::rateApplied)
        , refused(&reader, &SerialReader::rateRefused)
        , shown(&reader, &SerialReader::valuesShown)
        , logged(&reader, &SerialReader::logged)
        , failed(&reader, &SerialReader::failed)
        , stores(&reader, &SerialReader::storeRequested)
        , deletes(&reader, &SerialReader::deleteOldestRequested)
        , portOpen(&reader, &SerialReader::portOpenChanged)
    { }

    QList<bool> portStates() const
    {
        QList<bool> states;
        for (const QList<QVariant> &change : portOpen)
            states << change.at(0).toBool();
        return states;
    }

    QStringList storedT1() const
    {
        QStringList values;
        for (const QList<QVariant> &store : stores)
            values << store.at(1).toString();
        return values;
    }

    QStringList shownT1() const
    {
        QStringList values;
        for (const QList<QVariant> &shown : shown)
            values << shown.at(0).toStringList().value(0);
        return values;
    }

    QSignalSpy opened, openFailed, closed, applied, refused;
    QSignalSpy shown, logged, failed, stores, deletes, portOpen;
};

// Lines 1..count of the meter, as stored and as shown: whole, in order, none missing.
void checkMeterLines(const Record &record, int count)
{
    QCOMPARE(record.stores.size(), count);
    QCOMPARE(record.shown.size(), count);
    QDateTime previous;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i + 1);
        QCOMPARE(record.stores.at(i).at(1).toString(), n);
        QCOMPARE(record.shown.at(i).at(0).toStringList(), (QStringList { n, "1", "2", "3", "4" }));
        const QDateTime moment = record.stores.at(i).at(0).toDateTime();
        QVERIFY(moment.isValid());
        if (previous.isValid())
            QVERIFY2(previous < moment, qPrintable(QStringLiteral("line %1").arg(n)));
        previous = moment;
    }
}

// A reader open on a fresh pseudo-terminal, asking to store every reading. The meter is
// between two lines: what it sends next is read from its start.
struct StoringReader
{
    explicit StoringReader(bool deleteOldest = false)
    {
        reader.setSaveEnabled(true);
        reader.setDeleteEnabled(deleteOldest);
        reader.open(pty.slave());
        pty.send("\r");
    }
    PtyPair pty;
    SerialReader reader;
    Record record { reader };
};

// The meter reached through a link in a directory of its own, the way udev's
// /dev/serial/by-id/… or socat's link= name a device: Pirolan opens path(), and the link
// can be turned to another pseudo-terminal as a replugged device gets another name.
class DeviceLink
{
public:
    explicit DeviceLink(const PtyPair &pty) { pointAt(pty); }
    QString path() const { return m_dir.filePath(QStringLiteral("meter")); }
    bool pointAt(const PtyPair &pty) const
    {
        // Replaced in one step, as udev does.
        const QString next = m_dir.filePath(QStringLiteral("meter.next"));
        return QFile::link(pty.slave(), next)
            && std::rename(
                   QFile::encodeName(next).constData(), QFile::encodeName(path()).constData())
            == 0;
    }
    // The device node's link goes with the device, as udev removes it: a closed terminal's
    // number may be handed to another program's new one at once (tests run side by side).
    bool pointNowhere() const
    {
        return QFile::remove(path())
            && QFile::link(m_dir.filePath(QStringLiteral("unplugged")), path());
    }

private:
    QTemporaryDir m_dir;
};

// A pseudo-terminal made by another program, which keeps its master side open, and its
// slave side too when asked, as socat does.
bool startPtyCreator(QProcess &creator, bool keepSlave, QString &slave)
{
    const QString script = QStringLiteral("import os, sys, time\n"
                                          "master, slave = os.openpty()\n"
                                          "print(os.ttyname(slave), flush=True)\n"
                                          "if sys.argv[1] == '0': os.close(slave)\n"
                                          "time.sleep(30)\n");
    creator.start(QStringLiteral("python3"),
        { QStringLiteral("-c"), script, keepSlave ? QStringLiteral("1") : QStringLiteral("0") });
    if (!creator.waitForReadyRead(5000))
        return false;
    slave = QString::fromLocal8Bit(creator.readLine()).trimmed();
    return slave.startsWith(QStringLiteral("/dev/pts/"));
}

} // namespace

class tst_SerialReader : public QObject
{
    Q_OBJECT
private slots:
    void devicePath_data();
    void devicePath();
    void lineShowsThenStores_data();
    void lineShowsThenStores();
    void linesDuringThePausesAreAllHandled();
    void opensAtEveryRate_data();
    void opensAtEveryRate();
    void rateChangeWhileStreaming();
    void closeWhileStreaming();
    void closeTakesWhatWaitsInTheDriver();
    void rateRefusedKeepsTheStream();
    void deviceGoneGivesOneFailure();
    void deviceBackUnderItsPath();
    void stopWhileTheDeviceIsAway();
    void firstLineAfterOpeningIsWhole_data();
    void firstLineAfterOpeningIsWhole();
    void openFailures_data();
    void openFailures();
    void portFreedOpens();
    void deviceHeldByAnotherReader();
    void ptyHeldByItsCreator_data();
    void ptyHeldByItsCreator();
    void ptyNotLeftExclusive();
};

void tst_SerialReader::devicePath_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("path");

    QTest::newRow("name from the list") << "ttyUSB0"
                                        << "/dev/ttyUSB0";
    QTest::newRow("a path as it is") << "/dev/pts/3"
                                     << "/dev/pts/3";
    QTest::newRow("empty") << QString() << QString();
}

void tst_SerialReader::devicePath()
{
    QFETCH(QString, portName);
    QFETCH(QString, path);
    QCOMPARE(SerialReader::devicePath(portName), path);
}

void tst_SerialReader::lineShowsThenStores_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("save on") << true;
    QTest::newRow("save off") << false;
}

void tst_SerialReader::lineShowsThenStores()
{
    QFETCH(bool, save);

    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialReader reader;
    Record record(reader);
    reader.setSaveEnabled(save);
    reader.setDeleteEnabled(true); // its step, after the store's, ends the wait
    reader.open(pty.slave());
    QCOMPARE(record.opened.size(), 1);
    QVERIFY(reader.isOpen());
    QVERIFY(pty.send("\r")); // the meter is between two lines

    QElapsedTimer sinceShown;
    qint64 storedAfter = -1;
    qint64 deletedAfter = -1;
    connect(&reader, &SerialReader::storeRequested, this, [&] {
        QCOMPARE(deletedAfter, -1); // the store comes before the delete
        storedAfter = sinceShown.elapsed();
    });
    connect(&reader, &SerialReader::deleteOldestRequested, this,
        [&] { deletedAfter = sinceShown.elapsed(); });

    const QDateTime sent = QDateTime::currentDateTime();
    QVERIFY(pty.send("21.5 19.0\r"));
    QVERIFY(record.shown.wait());
    sinceShown.start();
    const QDateTime shownAt = QDateTime::currentDateTime();
    QCOMPARE(record.shown.at(0).at(0).toStringList(), (QStringList { "21.5", "19.0", "", "", "" }));
    QCOMPARE(record.stores.size(), 0); // not at once

    QTRY_COMPARE(record.deletes.size(), 1);
    QVERIFY2(deletedAfter >= 2 * ReceivePipeline::kPauseMs - 10,
        qPrintable(QString::number(deletedAfter)));
    if (save) {
        QCOMPARE(record.stores.size(), 1);
        QVERIFY2(storedAfter >= ReceivePipeline::kPauseMs - 10 && storedAfter < 600,
            qPrintable(QString::number(storedAfter)));
        QCOMPARE(record.stores.at(0).at(1).toString(), QStringLiteral("21.5"));
        // Stamped when the line completed: after it was sent, by the time it showed.
        const QDateTime moment = record.stores.at(0).at(0).toDateTime();
        QVERIFY(sent <= moment && moment <= shownAt);
    } else {
        QCOMPARE(record.stores.size(), 0);
    }
    QVERIFY(record.failed.isEmpty());
    QVERIFY(record.logged.isEmpty());
}

void tst_SerialReader::linesDuringThePausesAreAllHandled()
{
    StoringReader fixture;
    auto &[pty, reader, record] = fixture;
    QVERIFY(reader.isOpen());

    QVERIFY(pty.send("1 a\r"));
    QVERIFY(record.shown.wait());
    // Line 1 is in its pauses now: the next ones arrive in separate writes, one split.
    QVERIFY(pty.send("2 b\r"));
    QVERIFY(pty.send("3 c\r\n"));
    QVERIFY(pty.send("4 d"));
    QVERIFY(pty.send("\r5 e\r"));
    QTRY_COMPARE(record.stores.size(), 5);
    QCOMPARE(record.storedT1(), (QStringList { "1", "2", "3", "4", "5" }));
    const QStringList letters { "a", "b", "c", "d", "e" };
    QCOMPARE(record.shown.size(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(record.shown.at(i).at(0).toStringList(),
            (QStringList { QString::number(i + 1), letters.at(i), "", "", "" }));
    }
    for (int i = 1; i < 5; ++i)
        QVERIFY(
            record.stores.at(i - 1).at(0).toDateTime() < record.stores.at(i).at(0).toDateTime());
}

void tst_SerialReader::opensAtEveryRate_data()
{
    QTest::addColumn<qint32>("rate");
    for (qint32 rate : kRates)
        QTest::addRow("%d", rate) << rate;
}

void tst_SerialReader::opensAtEveryRate()
{
    QFETCH(qint32, rate);

    PtyPair pty;
    SerialReader reader;
    Record record(reader);
    // Closed: kept for the opening.
    reader.setBaudRate(rate);
    QCOMPARE(record.applied.size(), 1);
    QCOMPARE(record.applied.at(0).at(0).value<qint32>(), rate);
    QCOMPARE(reader.baudRate(), rate);
    reader.open(pty.slave());
    QVERIFY2(
        record.openFailed.isEmpty(), qPrintable(record.openFailed.value(0).value(0).toString()));
    QCOMPARE(record.opened.size(), 1);
    QCOMPARE(deviceRate(pty), rate);
}

void tst_SerialReader::rateChangeWhileStreaming()
{
    StoringReader fixture;
    auto &[pty, reader, record] = fixture;
    QVERIFY(reader.isOpen());
    QCOMPARE(deviceRate(pty), 9600);

    Meter meter(pty, 5);
    meter.start();
    QTRY_VERIFY(record.shown.size() >= 2);
    for (qint32 rate : kRates) {
        const qsizetype shownBefore = record.shown.size();
        reader.setBaudRate(rate);
        // Applied at once, not after the line in hand.
        QCOMPARE(record.applied.size(), kRates.indexOf(rate) + 1);
        QCOMPARE(record.applied.last().at(0).value<qint32>(), rate);
        QCOMPARE(deviceRate(pty), rate);
        QCOMPARE(record.refused.size(), 0);
        // And the lines keep coming.
        QTRY_VERIFY(record.shown.size() > shownBefore);
    }
    QVERIFY(reader.isOpen());
    meter.stop();
    QTRY_COMPARE(record.stores.size(), meter.linesSent());
    checkMeterLines(record, meter.linesSent());
    QVERIFY(record.failed.isEmpty());
    QVERIFY(record.logged.isEmpty());
}

void tst_SerialReader::closeWhileStreaming()
{
    StoringReader fixture(true);
    auto &[pty, reader, record] = fixture;
    QVERIFY(reader.isOpen());

    Meter meter(pty, 5);
    meter.start();
    QTRY_VERIFY(record.stores.size() >= 3);
    QTRY_VERIFY(!record.shown.isEmpty() && record.shown.size() > record.stores.size());

    // A line is in its pauses: close finishes it and what waits without pausing.
    QElapsedTimer closing;
    closing.start();
    reader.close();
    const qint64 took = closing.elapsed();
    QCOMPARE(record.closed.size(), 1);
    // Waiting out the pauses would take up to three of them; the bound leaves room for a
    // busy machine.
    QVERIFY2(took < 3 * ReceivePipeline::kPauseMs, qPrintable(QString::number(took)));
    QVERIFY(!reader.isOpen());

    const int handled = int(record.stores.size());
    QCOMPARE(record.shown.size(), handled);
    QCOMPARE(record.deletes.size(), handled);
    checkMeterLines(record, handled);

    // Nothing more comes once closed. A wait of two pauses: the timer would have run by then.
    QTest::qWait(2 * ReceivePipeline::kPauseMs);
    meter.stop();
    QCOMPARE(record.stores.size(), handled);
    QCOMPARE(record.shown.size(), handled);
    QVERIFY(record.failed.isEmpty());

    // Closing again does no harm.
    reader.close();
    QVERIFY(!reader.isOpen());
    QCOMPARE(record.stores.size(), handled);
}

void tst_SerialReader::closeTakesWhatWaitsInTheDriver()
{
    StoringReader fixture;
    auto &[pty, reader, record] = fixture;
    QVERIFY(reader.isOpen());
    QVERIFY(pty.send("1\r"));
    QVERIFY(record.shown.wait());

    // Two lines reach the driver but the event loop does not run before Stop. A second
    // descriptor of the device tells when they are there without reading them.
    const int probe = ::open(QFile::encodeName(pty.slave()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(probe >= 0);
    QVERIFY(pty.send("2\r3\r"));
    QElapsedTimer waited;
    waited.start();
    int pending = 0;
    while (::ioctl(probe, FIONREAD, &pending) == 0 && pending < 4 && waited.elapsed() < 5000)
        QThread::yieldCurrentThread();
    ::close(probe);
    QCOMPARE(pending, 4);

    reader.close();
    QCOMPARE(record.closed.size(), 1);
    QCOMPARE(record.storedT1(), (QStringList { "1", "2", "3" }));
}

void tst_SerialReader::rateRefusedKeepsTheStream()
{
    StoringReader fixture;
    auto &[pty, reader, record] = fixture;
    QVERIFY(reader.isOpen());

    Meter meter(pty, 5);
    meter.start();
    QTRY_VERIFY(!record.shown.isEmpty());
    reader.setBaudRate(0);
    QCOMPARE(record.refused.size(), 1);
    QCOMPARE(record.refused.at(0).at(0).toString(),
        QStringLiteral("Ошибка функции SetCommState: %1 — скорость 0 бод не принята")
            .arg(pty.slave()));
    QCOMPARE(record.applied.size(), 0);
    QCOMPARE(deviceRate(pty), 9600);
    QVERIFY(reader.isOpen());
    const qsizetype shownBefore = record.shown.size();
    QTRY_VERIFY(record.shown.size() > shownBefore);
    meter.stop();
    QTRY_COMPARE(record.stores.size(), meter.linesSent());
    checkMeterLines(record, meter.linesSent());
    QVERIFY(record.failed.isEmpty());
}

void tst_SerialReader::deviceGoneGivesOneFailure()
{
    StoringReader fixture;
    auto &[pty, reader, record] = fixture;
    QVERIFY(reader.isOpen());

    QVERIFY(pty.send("1 2\r"));
    QVERIFY(record.shown.wait());
    // The device goes while its line is in the pauses.
    const double cpuBefore = cpuSeconds();
    pty.closeMaster();
    QTRY_COMPARE(record.failed.size(), 1);
    QCOMPARE(record.failed.at(0).at(0).toString(), kReadFailure);
    QVERIFY(!reader.isOpen());
    // The line received before still runs its steps.
    QTRY_COMPARE(record.stores.size(), 1);
    QCOMPARE(record.storedT1(), QStringList { "1" });

    // No second notice and no busy loop on the dead descriptor.
    QTest::qWait(1000);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    QVERIFY2(cpuUsed < 0.5, qPrintable(QStringLiteral("%1 s of CPU").arg(cpuUsed)));
    QCOMPARE(record.failed.size(), 1);
    QVERIFY(record.openFailed.isEmpty());
}

void tst_SerialReader::deviceBackUnderItsPath()
{
    PtyPair first;
    PtyPair second; // made now so that it surely gets another number
    QVERIFY(first.isValid() && second.isValid());
    const DeviceLink link(first);
    SerialReader reader(kShortReopen);
    Record record(reader);
    reader.setSaveEnabled(true);
    reader.open(link.path());
    QVERIFY(reader.isOpen());

    // A whole line and the start of one, then the device goes.
    QVERIFY(first.send("\r1\r2"));
    QVERIFY(record.shown.wait());
    first.closeMaster();
    QVERIFY(link.pointNowhere());
    QTRY_COMPARE(record.failed.size(), 1);
    QCOMPARE(record.failed.at(0).at(0).toString(), kReadFailure);
    QCOMPARE(record.logged.size(), 1);
    // Why, in words: a hung-up line leaves no error number of its own to tell.
    QCOMPARE(record.logged.at(0).at(0).toString(),
        QStringLiteral(" : Прибор отключён (линия разорвана)"));
    QCOMPARE(record.portStates(), (QList<bool> { true, false }));
    QVERIFY(!reader.isOpen());

    // Away for a few tries: none of them says anything, and the link stays on.
    reader.setBaudRate(19200);
    QTest::qWait(6 * kShortReopen.reopenIntervalMs);
    QCOMPARE(record.logged.size(), 1);
    QCOMPARE(record.failed.size(), 1);
    QVERIFY(record.openFailed.isEmpty());
    QVERIFY(record.closed.isEmpty());

    // Back under the same path, as another device node, with bytes from before waiting.
    QVERIFY(second.send("old\r"));
    QVERIFY(link.pointAt(second));
    QTRY_COMPARE_WITH_TIMEOUT(record.logged.size(), 2, 3000);
    QCOMPARE(record.logged.at(1).at(0).toString(), kDeviceBack);
    QCOMPARE(record.portStates(), (QList<bool> { true, false, true }));
    QVERIFY(reader.isOpen());
    QCOMPARE(deviceRate(second), 19200);
    QCOMPARE(record.opened.size(), 1);
    QVERIFY(record.closed.isEmpty());

    QVERIFY(second.send("\r3\r4\r"));
    QTRY_COMPARE(record.stores.size(), 3);
    QCOMPARE(record.storedT1(), (QStringList { "1", "3", "4" }));
    QCOMPARE(record.logged.size(), 2);
    QCOMPARE(record.failed.size(), 1);
}

void tst_SerialReader::stopWhileTheDeviceIsAway()
{
    PtyPair first;
    PtyPair second;
    const DeviceLink link(first);
    SerialReader reader(kShortReopen);
    Record record(reader);
    reader.open(link.path());
    QVERIFY(reader.isOpen());
    first.closeMaster();
    QTRY_COMPARE(record.failed.size(), 1);

    reader.close();
    QCOMPARE(record.closed.size(), 1);
    QVERIFY(link.pointAt(second));
    QTest::qWait(6 * kShortReopen.reopenIntervalMs);
    QVERIFY(!reader.isOpen());
    QCOMPARE(record.portStates(), (QList<bool> { true, false }));
    QCOMPARE(record.logged.size(), 1);
    QCOMPARE(record.opened.size(), 1);
}

void tst_SerialReader::firstLineAfterOpeningIsWhole_data()
{
    QTest::addColumn<QString>("opening");
    QTest::newRow("at the start of the link") << "start";
    QTest::newRow("a device waited for from the start") << "awaited";
    QTest::newRow("the device back after going away") << "back";
}

// The meter does not wait for the port: when it opens, a line may be half sent. Its head
// waits in the driver and is dropped with the lines from before; its tail must not pass for
// a reading ("2 3" of "12.5 1 2 3", stored as an empty T1).
void tst_SerialReader::firstLineAfterOpeningIsWhole()
{
    QFETCH(QString, opening);

    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    const DeviceLink link(first);
    SerialReader reader(kShortReopen);
    Record record(reader);
    reader.setSaveEnabled(true);
    if (opening == "start") {
        QVERIFY(link.pointAt(second));
    } else if (opening == "awaited") {
        QVERIFY(QFile::remove(link.path()));
        reader.open(link.path(), true);
        QCOMPARE(record.opened.size(), 1);
        QVERIFY(!reader.isOpen());
    } else {
        reader.open(link.path());
        QVERIFY(first.send("\r9.5 1\r"));
        QTRY_COMPARE(record.stores.size(), 1);
        first.closeMaster();
        QTRY_VERIFY(!reader.isOpen());
    }
    // Whole lines and the head of one wait in the driver from before the opening.
    QVERIFY(second.send("10.5 1\r11.5 1\r12.5 1"));
    if (opening == "start") {
        reader.open(link.path());
    } else {
        QVERIFY(link.pointAt(second));
        QTRY_VERIFY(reader.isOpen());
        QCOMPARE(record.logged.last().at(0).toString(), kDeviceBack);
    }
    QVERIFY(reader.isOpen());
    const QStringList before = record.storedT1();

    // The meter goes on with the rest of its line, then whole ones.
    QVERIFY(second.send(" 2 3\r13.5 1 2 3\r14.5\r"));
    const QStringList expected = before + QStringList { "13.5", "14.5" };
    QTRY_COMPARE(record.storedT1(), expected);
    QCOMPARE(record.shownT1(), expected);
    QCOMPARE(record.shown.last().at(0).toStringList(), (QStringList { "14.5", "1", "2", "3", "" }));
}

void tst_SerialReader::openFailures_data()
{
    QTest::addColumn<QString>("path");
    // A pseudo-terminal held by another program, which this command runs ("" for none).
    QTest::addColumn<QString>("holder");
    // %1 the path, %2 the holder's pid.
    QTest::addColumn<QString>("message");

    const QString missing = kNoSuchPort
        + QStringLiteral(
            ": %1 — нет такого устройства: проверьте, что прибор подключён, и выберите его порт");
    const QString closeIt = QStringLiteral(": закройте эту программу или выберите другой порт");
    const QString noTerminal
        = QStringLiteral("Ошибка функции SetupComm: %1 — не последовательный порт");
    QTest::newRow("no port chosen")
        << QString() << QString() << kNoSuchPort + QStringLiteral(": порт не выбран");
    QTest::newRow("missing device") << "/dev/pirolan-no-such-port" << QString() << missing;
    QTest::newRow("a link to nothing") << "pty-gone" << QString() << missing;
    QTest::newRow("a directory") << "/dev" << QString()
                                 << kNoSuchPort
            + QStringLiteral(": %1 — это каталог, а не устройство");
    QTest::newRow("/dev/null, held by many, is no terminal")
        << "/dev/null" << QString() << noTerminal;
    QTest::newRow("a plain file") << QCoreApplication::applicationFilePath() << QString()
                                  << noTerminal;
    QTest::newRow("held by another program")
        << "pty" << QStringLiteral("exec 3<>\"$0\"; echo held; exec sleep 30")
        << kPortBusy + QStringLiteral(": %1 — его держит sleep (pid %2)") + closeIt;
    QTest::newRow("held exclusively by another program")
        << "pty"
        << QStringLiteral("exec python3 -c 'import fcntl, os, sys, termios, time\n"
                          "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                          "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                          "print(\"held\", flush=True)\n"
                          "time.sleep(30)' \"$0\"")
        << kPortBusy + QStringLiteral(": %1 — его держит python3 (pid %2)") + closeIt;
}

void tst_SerialReader::openFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, holder);
    QFETCH(QString, message);

    PtyPair pty;
    QTemporaryDir dir;
    QProcess holding;
    if (path == "pty") {
        path = pty.slave();
    } else if (path == "pty-gone") {
        path = dir.filePath(QStringLiteral("meter"));
        QVERIFY(QFile::link(QStringLiteral("/dev/pts/pirolan-gone"), path));
    }
    if (!holder.isEmpty()) {
        holding.start(QStringLiteral("sh"), { QStringLiteral("-c"), holder, path });
        QVERIFY(holding.waitForReadyRead(5000));
        QVERIFY(holding.readAll().startsWith("held"));
        // "held" comes before the shell gives way to the holder: wait until it has.
        const auto program = [pid = holding.processId()] {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        };
        QTRY_VERIFY(program() != "sh");
    }

    SerialReader reader;
    Record record(reader);
    reader.open(path);
    QCOMPARE(record.openFailed.size(), 1);
    message.replace(QStringLiteral("%1"), path)
        .replace(QStringLiteral("%2"), QString::number(holding.processId()));
    QCOMPARE(record.openFailed.at(0).at(0).toString(), message);
    QCOMPARE(record.opened.size(), 0);
    QVERIFY(!reader.isOpen());
    holding.kill();
    holding.waitForFinished(5000);
}

// Once the other program lets go, the port opens.
void tst_SerialReader::portFreedOpens()
{
    PtyPair pty;
    QProcess holder;
    holder.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; echo held; exec sleep 30"),
            pty.slave() });
    QVERIFY(holder.waitForReadyRead(5000));

    SerialReader reader;
    Record record(reader);
    reader.open(pty.slave());
    QCOMPARE(record.openFailed.size(), 1);
    QVERIFY(!reader.isOpen());

    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    reader.open(pty.slave());
    QCOMPARE(record.opened.size(), 1);
    QVERIFY(reader.isOpen());
}

void tst_SerialReader::deviceHeldByAnotherReader()
{
    PtyPair pty;
    SerialReader first;
    first.open(pty.slave());
    QVERIFY(first.isOpen());

    SerialReader second;
    Record record(second);
    second.open(pty.slave());
    QCOMPARE(record.openFailed.size(), 1);
    // The holder is this very program: its lock file names it.
    QCOMPARE(record.openFailed.at(0).at(0).toString(),
        kPortBusy
            + QStringLiteral(": %1 — его держит %2 (pid %3): закройте эту программу или выберите "
                             "другой порт")
                  .arg(pty.slave(), QCoreApplication::applicationName().left(15))
                  .arg(QCoreApplication::applicationPid()));
    QVERIFY(!second.isOpen());
    QVERIFY(first.isOpen()); // the holder is not disturbed
}

void tst_SerialReader::ptyHeldByItsCreator_data()
{
    QTest::addColumn<bool>("creatorKeepsSlave");
    QTest::addColumn<bool>("otherHoldsSlave");
    QTest::addColumn<bool>("busy");

    QTest::newRow("creator holds the master") << false << false << false;
    QTest::newRow("creator holds both sides, as socat") << true << false << false;
    QTest::newRow("and another program the slave") << true << true << true;
}

void tst_SerialReader::ptyHeldByItsCreator()
{
    QFETCH(bool, creatorKeepsSlave);
    QFETCH(bool, otherHoldsSlave);
    QFETCH(bool, busy);

    QProcess creator;
    QString slave;
    if (!startPtyCreator(creator, creatorKeepsSlave, slave))
        QSKIP("python3 cannot make a pseudo-terminal here");
    QProcess other;
    if (otherHoldsSlave) {
        other.start(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; echo held; exec sleep 30"),
                slave });
        QVERIFY(other.waitForReadyRead(5000));
    }

    SerialReader reader;
    Record record(reader);
    reader.open(slave);
    QCOMPARE(reader.isOpen(), !busy);
    QCOMPARE(record.opened.size(), busy ? 0 : 1);
    QCOMPARE(record.openFailed.size(), busy ? 1 : 0);
    if (busy)
        QVERIFY(record.openFailed.at(0).at(0).toString().startsWith(
            kPortBusy + QStringLiteral(": ") + slave + QStringLiteral(" — его держит ")));
    reader.close();
    other.kill();
    creator.kill();
    other.waitForFinished(5000);
    creator.waitForFinished(5000);
}

// A pseudo-terminal whose other end stays open (a socat bridge) would keep an exclusive flag
// after a crash of the logger, and refuse every later open by a normal user as busy.
void tst_SerialReader::ptyNotLeftExclusive()
{
    PtyPair pty;
    SerialReader reader;
    reader.open(pty.slave());
    QVERIFY(reader.isOpen());
    const int fd = ::open(QFile::encodeName(pty.slave()).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        QSKIP("this user cannot open the slave beside the reader");
    int exclusive = -1;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    QVERIFY(asked);
    QCOMPARE(exclusive, 0);
}

QTEST_GUILESS_MAIN(tst_SerialReader)
#include "tst_serialreader.moc"
