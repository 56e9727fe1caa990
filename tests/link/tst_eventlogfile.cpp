// SPDX-License-Identifier: MIT
#include <eventlogfile.h>
#include <lazyfsmount.h>
#include <linktexts.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filemode.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LinkTexts;

namespace {

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Standard error goes to a file for as long as this lives, and JOURNAL_STREAM names that file
// (as systemd names the journal's stream) or, with journal false, another one.
class StandardErrorToFile
{
public:
    StandardErrorToFile(const QString &path, bool journal)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        struct stat status = {};
        ::fstat(STDERR_FILENO, &status);
        qputenv("JOURNAL_STREAM",
            QByteArray::number(qulonglong(status.st_dev)) + ':'
                + QByteArray::number(qulonglong(status.st_ino) + (journal ? 0 : 1)));
    }
    ~StandardErrorToFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        qunsetenv("JOURNAL_STREAM");
    }

private:
    int m_saved = -1;
};

} // namespace

class tst_EventLogFile : public QObject
{
    Q_OBJECT
private slots:
    void rotatesAndKeepsTheNewest_data();
    void rotatesAndKeepsTheNewest();
    void journalPriorities_data();
    void journalPriorities();
    void underSystemdTheJournalGetsPriorityWithoutStamp_data();
    void underSystemdTheJournalGetsPriorityWithoutStamp();
    void warningsOutliveAPowerCutAndTheRestSoonAfter();
};

void tst_EventLogFile::rotatesAndKeepsTheNewest_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("files"); // expected on disk afterwards
    // Lines of 20 bytes, 100 bytes a file: five lines fill one.
    QTest::newRow("under the size") << 4 << 1;
    QTest::newRow("one rotation") << 7 << 2;
    QTest::newRow("more rotations than files kept") << 60 << 3;
}

// The file turns over at its size, the oldest generation goes, and reading the generations
// from the oldest gives the newest lines in order, each once. Every file and the folder made
// for them are their user's alone, under a umask that would let everyone read them.
void tst_EventLogFile::rotatesAndKeepsTheNewest()
{
    QFETCH(int, lines);
    QFETCH(int, files);
    ::umask(022);
    QTemporaryDir dir;
    EventLogFile log(dir.filePath("state/events.log"), 100, 3);
    QStringList written;
    for (int i = 0; i < lines; ++i) {
        written << QStringLiteral("line %1 : Связь").arg(i, 4, 10, QLatin1Char('0'));
        log.append(written.last());
    }
    QStringList kept;
    int onDisk = 0;
    for (int n = 3; n >= 0; --n) {
        QFile file(log.generation(n));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++onDisk;
        QVERIFY2(file.size() <= 100 + 40, qPrintable(file.fileName()));
        QCOMPARE(modeOf(file.fileName()), mode_t(0600));
        kept += QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QCOMPARE(onDisk, files);
    QCOMPARE(modeOf(dir.filePath("state")), mode_t(0700));
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept, written.mid(written.size() - kept.size()));
    if (files < 3)
        QCOMPARE(kept, written);
}

void tst_EventLogFile::journalPriorities_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("priority");
    const QString stamp = QStringLiteral("13.12.2026 4:30:00");
    const auto row = [&](const char *name, const QString &suffix, JournalPriority priority) {
        QTest::newRow(name) << stamp + suffix << int(priority);
    };
    const auto failure = JournalPriority::Failure;
    const auto warning = JournalPriority::Warning;
    const auto info = JournalPriority::Info;
    row("connected", kConnected, info);
    row("reading set aside", storeFailed("EOleException", "Ошибка преобразования"), failure);
    row("database lost", databaseLost("EOleException", "Connection refused"), warning);
    row("database hung", databaseHung(30), warning);
    row("database back", databaseBack(12), info);
    row("login refused", loginRefused(5, "EOleException", "Login failed"), failure);
    row("value refused, set aside", valueRefused("12,7", "cannot store TEXT value", true), failure);
    row("value refused, not kept", valueRefused("12,7", "cannot store TEXT value", false), failure);
    row("link failed", linkFailed("EComPort", "Порт занят другой программой"), failure);
    row("database closed after the port failed", kClosedAgain, info);
    row("rate refused", kRateRefused.arg("EComPort - Ошибка функции SetCommState"), failure);
    row("delete failed", kDeleteFailed, failure);
    row("why the delete failed", kDeleteRefused.arg("no such table"), failure);
    row("why the clear failed", kClearRefused.arg("no such table"), failure);
    row("outbox failed", outboxFailed("disk full"), failure);
    row("outbox over its limit", outboxTrimmed(3), warning);
    row("memory full", heldDropped(3), failure);
    row("readings for another database", otherTargetWaiting("sqlite:/x", 3), warning);
    row("stale", kStale, warning);
    row("live again", kLiveAgain, info);
    row("meter away", ReaderTexts::kDeviceLost.arg("EIO"), warning);
    row("meter awaited", ReaderTexts::kDeviceAwaited.arg("нет файла"), warning);
    row("meter back", ReaderTexts::kDeviceBack, info);
    row("line not parsed", ReaderTexts::kParseFailed, failure);
    row("line not parsed, why", ReaderTexts::kLineDropped, failure);
    row("thread silent", threadSilent("storage", 130), failure);
    // Three texts that start alike, told apart by the rest.
    row("folder open to others", kFolderOpenToOthers.arg("/srv/x", "0755"), warning);
    row("folder not created", kFolderNotCreated.arg("/srv/x", "нет прав"), failure);
    row("folder not locked", kFolderNotLocked.arg("/srv/x", "нет прав"), warning);
    // A value is a server's words: whatever it holds, the text around it decides.
    row("value that looks like another text", storeFailed("E", " : Соединение MSSQL ОК!"), failure);
    row("a text of no table", QStringLiteral(" : что-то новое"), info);
}

// Each text has its weight, found from the line as the event log holds it.
void tst_EventLogFile::journalPriorities()
{
    QFETCH(QString, line);
    QFETCH(int, priority);
    QCOMPARE(int(journalPriority(line)), priority);
}

void tst_EventLogFile::underSystemdTheJournalGetsPriorityWithoutStamp_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("standard error is the journal") << true;
    QTest::newRow("JOURNAL_STREAM inherited, standard error elsewhere") << false;
}

// Under systemd each line reaches the journal with its priority and without the date-time
// the journal adds itself; the file keeps the whole line. A JOURNAL_STREAM that names another
// stream than standard error (inherited from a parent) is not the journal.
void tst_EventLogFile::underSystemdTheJournalGetsPriorityWithoutStamp()
{
    QFETCH(bool, journal);
    QTemporaryDir dir;
    const QString lost = QStringLiteral("13.12.2026 4:30:00")
        + databaseLost(QStringLiteral("EOleException"), QStringLiteral("Connection refused"));
    const QString connected = QStringLiteral("13.12.2026 4:30:01") + kConnected;
    {
        StandardErrorToFile redirect(dir.filePath("stderr"), journal);
        EventLogFile log(dir.filePath("events.log"));
        log.append(lost);
        log.append(connected);
        log.append(connected, JournalPriority::Failure);
    }
    QCOMPARE(linesOf(dir.filePath("events.log")), QStringList({ lost, connected, connected }));
    const QStringList expected = journal
        ? QStringList({ QStringLiteral("<4>") + lost.mid(lost.indexOf(" : ") + 3),
              QStringLiteral("<6>Соединение MSSQL ОК!"), QStringLiteral("<3>Соединение MSSQL ОК!") })
        : QStringList();
    QCOMPARE(linesOf(dir.filePath("stderr")), expected);
}

// On a file system that drops what was not synced (a power cut), a warning or a failure is
// there as soon as it is written, and the other lines once the sync delay has passed.
void tst_EventLogFile::warningsOutliveAPowerCutAndTheRestSoonAfter()
{
    QString why;
    if (LazyFsMount::program(&why).isEmpty())
        QSKIP(qPrintable(QStringLiteral("no power cuts here: ") + why));
    QTemporaryDir dir;
    LazyFsMount mount;
    const QString mounted = dir.filePath("mnt");
    const QString failure = mount.mount(mounted, dir.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QSignalSpy dropped(&mount, &LazyFsMount::unsyncedDropped);
    const auto powerCut = [&] {
        dropped.clear();
        const QString refused = mount.dropUnsynced();
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY(dropped.wait(10000));
    };
    const QString stamp = QStringLiteral("13.12.2026 4:30:00");
    const QString lost = stamp + databaseLost("EOleException", "Connection refused");
    const QString info = stamp + leftoverFound(3);
    const QString later = stamp + kConnected;
    const int syncDelayMs = 300;
    const QString path = mounted + QStringLiteral("/events.log");
    {
        EventLogFile log(path, EventLogFile::kRotateBytes, EventLogFile::kFilesKept, syncDelayMs);
        log.append(lost);
        log.append(info);
        powerCut(); // at once: the information line had no time to be synced
        QCOMPARE(linesOf(path), QStringList({ lost }));
        log.append(later);
        QTest::qWait(syncDelayMs * 3);
        powerCut();
        QCOMPARE(linesOf(path), QStringList({ lost, later }));
    }
    mount.unmount();
}

QTEST_GUILESS_MAIN(tst_EventLogFile)
#include "tst_eventlogfile.moc"
