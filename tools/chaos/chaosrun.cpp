// SPDX-License-Identifier: MIT
#include "chaosrun.h"

#include "babelfishdatabase.h"
#include "postgresdatabase.h"
#include "sqlitedatabase.h"
#include "standindatabase.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// How often the harness looks whether the logger holds the meter's device open.
constexpr int kPortWatchMs = 20;
// Quiet after the faults before the outbox is looked at: the reader's last lines through
// their pauses, and the storage thread's queue into the outbox.
constexpr int kSettleMs = 2000;
// Once the outbox is polled, two empty polls in a row are needed, so it must read empty for at
// least one interval.
constexpr int kOutboxPollMs = 500;
// After SIGTERM the logger gets this long before a violation is recorded and it is killed.
constexpr int kTerminateLimitMs = 30000;
// A logger that ended by itself is started again after this, as a service manager would.
constexpr int kRestartAfterCrashMs = 1000;

std::unique_ptr<DatabaseControl> makeDatabase(const ChaosOptions &options, const QString &folder)
{
    if (options.database == QLatin1String("postgresql"))
        return std::make_unique<PostgresDatabase>(folder);
    if (options.database == QLatin1String("sqlserver"))
        return std::make_unique<StandInDatabase>(folder, options.durationMs / 1000);
    if (options.database == QLatin1String("babelfish"))
        return std::make_unique<BabelfishDatabase>(folder);
    return std::make_unique<SqliteDatabase>(folder);
}

} // namespace

ChaosRun::ChaosRun(
    const ChaosOptions &options, const ChaosPlan &plan, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_plan(plan)
    , m_folder(folder)
    , m_faultLog(QDir(folder).filePath(QStringLiteral("faults.log")))
    , m_database(makeDatabase(options, folder))
    , m_state(std::make_unique<StateFolder>(plan.layer, folder))
    , m_meter(std::make_unique<SimulatedMeter>(QDir(folder).filePath(QStringLiteral("meter"))))
{
    m_faultLog.open(QIODevice::WriteOnly | QIODevice::Truncate);
    m_faultLog.write("The plan (ms from the start, ms long):\n");
    // Writes the plan header: start times right-aligned in 9 columns, then lengths in 6, then the
    // fault's name.
    for (const Fault &fault : plan.faults)
        m_faultLog.write(QStringLiteral("%1 %2 %3\n")
                             .arg(fault.atMs, 9)
                             .arg(fault.forMs, 6)
                             .arg(faultName(fault.kind))
                             .toUtf8());
    m_faultLog.write("What happened (s from the start):\n");
    m_meterTick.setTimerType(Qt::PreciseTimer);
    // Integer division, clamped to at least 1 ms. For example, 3 lines/s tick every 333 ms, while
    // 730 and 2000 lines/s both tick every 1 ms.
    m_meterTick.setInterval(std::max(1, 1000 / options.linesPerSecond));
    connect(&m_meterTick, &QTimer::timeout, this, [this] {
        if (m_sending)
            m_meter->tick(now());
    });
    m_crashRestart.setSingleShot(true);
    m_crashRestart.setInterval(kRestartAfterCrashMs);
    connect(&m_crashRestart, &QTimer::timeout, this, &ChaosRun::restartWhenReady);
    m_portWatch.setInterval(kPortWatchMs);
    connect(&m_portWatch, &QTimer::timeout, this, &ChaosRun::watchPort);
    connect(m_database.get(), &DatabaseControl::failed, this, &ChaosRun::fail);
    connect(m_state.get(), &StateFolder::failed, this, &ChaosRun::fail);
    // A power cut's restart waits until the unsynced writes are dropped. Clearing m_cutPending
    // here lets restartWhenReady go ahead if the fault has already ended.
    connect(m_state.get(), &StateFolder::unsyncedDropped, this, [this] {
        note(QStringLiteral("unsynced writes dropped"));
        m_cutPending = false;
        restartWhenReady();
    });
}

// Resets in a fixed order. The logger goes first, so its process is gone before the meter, state
// folder and database it uses are released.
ChaosRun::~ChaosRun()
{
    m_logger.reset();
    m_meter.reset();
    m_state.reset();
    m_database.reset();
}

// Parts are set up in order: database, state folder, meter, then the logger built from their paths
// and arguments. The first failure is returned, prefixed with the part's name. Window example: 10
// lines/s for 600 s gives 10 × 660 + 1000 = 7600 rows.
QString ChaosRun::setUp()
{
    // A window larger than the lines of the run: every reading stays in the table, and each
    // "Delete Cir" takes a row of the window.
    m_windowRows = qint64(m_options.linesPerSecond) * (m_options.durationMs / 1000 + 60) + 1000;
    if (const QString failure = m_database->setUp(m_options.deleteOldest ? m_windowRows : 0);
        !failure.isEmpty())
        return m_database->title() + QStringLiteral(": ") + failure;
    if (const QString failure = m_state->setUp(); !failure.isEmpty())
        return QStringLiteral("state folder: ") + failure;
    if (const QString failure = m_meter->plugIn(); !failure.isEmpty())
        return QStringLiteral("meter: ") + failure;

    // --delete is added only when oldest rows are deleted. The database's own arguments go last.
    QStringList arguments { QStringLiteral("--port"), m_meter->linkPath(), QStringLiteral("--save"),
        QStringLiteral("--state-dir"), m_state->path() };
    if (m_options.deleteOldest)
        arguments << QStringLiteral("--delete");
    arguments << m_database->loggerArguments();
    // The logger is only built here. It starts in start(), once the clock runs.
    m_logger = std::make_unique<LoggerProcess>(m_options.logger, arguments, m_clock,
        QDir(m_folder).filePath(QStringLiteral("logger.log")));
    m_logger->setEnvironment(m_database->loggerEnvironment());
    connect(m_logger.get(), &LoggerProcess::ended, this, &ChaosRun::onLoggerEnded);
    connect(m_logger.get(), &LoggerProcess::lineLogged, this, &ChaosRun::noteOutboxLine);
    return {};
}

void ChaosRun::start()
{
    // The clock starts first, so now() and every fault's atMs count from the same moment.
    // RefusedValue gets no end timer because begin only marks the next line as refused.
    m_clock.start();
    m_sending = true;
    m_logger->start();
    m_meterTick.start();
    m_portWatch.start();
    for (const Fault &fault : std::as_const(m_plan.faults)) {
        QTimer::singleShot(fault.atMs, Qt::PreciseTimer, this, [this, fault] { begin(fault); });
        if (fault.kind != FaultKind::RefusedValue)
            QTimer::singleShot(
                fault.atMs + fault.forMs, Qt::PreciseTimer, this, [this, fault] { end(fault); });
    }
    QTimer::singleShot(m_options.durationMs, Qt::PreciseTimer, this, &ChaosRun::stopSending);
}

void ChaosRun::note(const QString &what)
{
    // Time is written in seconds with three decimals. Flushing each line keeps the log complete
    // even if the harness stops abruptly.
    m_faultLog.write(QStringLiteral("%1 %2\n").arg(now() / 1000.0, 9, 'f', 3).arg(what).toUtf8());
    m_faultLog.flush();
}

void ChaosRun::fail(const QString &what)
{
    // Only the first failure counts. Timers stop and the logger is killed. finished is emitted
    // from the event loop, so the caller (begin, end or a signal) returns first.
    if (m_ended)
        return;
    m_ended = true;
    m_harnessFailure = what;
    note(QStringLiteral("harness failure: ") + what);
    m_meterTick.stop();
    m_portWatch.stop();
    m_ending.stop();
    if (m_logger)
        m_logger->kill();
    QTimer::singleShot(0, this, &ChaosRun::finished);
}

void ChaosRun::begin(const Fault &fault)
{
    if (m_ended)
        return;
    note(QStringLiteral("begin ") + faultName(fault.kind));
    switch (fault.kind) {
    case FaultKind::Kill:
    case FaultKind::PowerCut:
        // A kill needs a running logger. The port span is closed before the kill so it ends at the
        // kill's moment. m_cutPending holds the restart until the unsynced writes are dropped.
        if (!m_logger->isRunning()) {
            note(QStringLiteral("  the logger is not running: nothing to do"));
            return;
        }
        closeSpan();
        m_cutPending = fault.kind == FaultKind::PowerCut;
        m_killed = true;
        m_logger->kill();
        break;
    case FaultKind::DatabaseAway:
        m_database->takeAway();
        break;
    case FaultKind::DatabaseHung:
        m_database->hang();
        break;
    case FaultKind::RefusedValue:
        m_meter->refuseNext();
        break;
    case FaultKind::Unplug:
        closeSpan();
        m_meter->unplug();
        break;
    case FaultKind::DiskFull:
        // If the folder cannot be filled, the run fails. A disk-full span then opens with an
        // unbounded end, closed by end().
        if (const QString failure = m_state->fill(); !failure.isEmpty()) {
            fail(failure);
            return;
        }
        m_diskFull.append({ now(), std::numeric_limits<qint64>::max() });
        break;
    }
    // Early returns skip this count, so a fault that found nothing to do shows as "(of N)" in the
    // report.
    ++m_done[int(fault.kind)];
}

void ChaosRun::end(const Fault &fault)
{
    if (m_ended)
        return;
    note(QStringLiteral("end ") + faultName(fault.kind));
    switch (fault.kind) {
    case FaultKind::Kill:
    case FaultKind::PowerCut:
        // A kill that found the logger not running has nothing to undo.
        if (std::exchange(m_killed, false)) {
            m_restartDue = true;
            restartWhenReady();
        }
        break;
    case FaultKind::DatabaseAway:
        m_database->bringBack();
        break;
    case FaultKind::DatabaseHung:
        m_database->resume();
        break;
    case FaultKind::RefusedValue:
        break;
    case FaultKind::Unplug:
        if (const QString failure = m_meter->plugIn(); !failure.isEmpty())
            fail(QStringLiteral("meter: ") + failure);
        break;
    case FaultKind::DiskFull:
        m_state->freeSpace();
        if (!m_diskFull.isEmpty())
            m_diskFull.last().toMs = now();
        break;
    }
}

// A kill's pause is over, the process is gone, and a power cut's writes are dropped.
void ChaosRun::restartWhenReady()
{
    // Runs from several places: a fault's end, the logger being gone, the dropped writes, and the
    // crash timer. Whichever comes last starts the logger. A restart must be due and no power cut
    // may be pending.
    if (m_ended || !m_restartDue || m_cutPending)
        return;
    // Started meanwhile, after it ended by itself.
    if (m_logger->isRunning()) {
        m_restartDue = false;
        return;
    }
    m_restartDue = false;
    note(QStringLiteral("logger started"));
    m_logger->start();
}

void ChaosRun::noteOutboxLine(const QString &line)
{
    // The first marker line opens an unwritable span unless one is already open (its end still at
    // the maximum). The second marker line closes it.
    if (line.contains(QStringLiteral("Очередь показаний недоступна"))) {
        if (m_outboxUnwritable.isEmpty()
            || m_outboxUnwritable.last().toMs != std::numeric_limits<qint64>::max())
            m_outboxUnwritable.append({ now(), std::numeric_limits<qint64>::max() });
    } else if (line.contains(QStringLiteral("Очередь показаний снова доступна"))) {
        closeOutboxSpan();
    }
}

void ChaosRun::closeOutboxSpan()
{
    if (!m_outboxUnwritable.isEmpty()
        && m_outboxUnwritable.last().toMs == std::numeric_limits<qint64>::max())
        m_outboxUnwritable.last().toMs = now();
}

void ChaosRun::onLoggerEnded(bool byUs, int exitCode, QProcess::ExitStatus status)
{
    // An open outbox span is closed at any end, even after the run has ended.
    closeOutboxSpan();
    if (m_ended)
        return;
    const QString how = status == QProcess::NormalExit
        ? QStringLiteral("exit code %1").arg(exitCode)
        : QStringLiteral("crashed");
    // m_terminating is set only by endLogger. Anything but exit code 0 is a violation, and the
    // judgement follows.
    if (m_terminating) {
        // The end the run asked for.
        if (status != QProcess::NormalExit || exitCode != 0)
            m_runViolations
                << QStringLiteral("SIGTERM did not end the logger cleanly (%1)").arg(how);
        judge();
        return;
    }
    // The logger ended from a kill fault. A power cut drops the unsynced writes first. The restart
    // still waits for the fault's end to set m_restartDue.
    if (byUs) {
        note(QStringLiteral("logger gone"));
        if (m_cutPending)
            m_state->dropUnsynced();
        restartWhenReady();
        return;
    }
    closeSpan();
    // Self-ends are grouped by how they ended, so judge reports one violation per kind of end.
    m_selfEnds[how] << now();
    note(QStringLiteral("logger ended by itself: ") + how);
    m_restartDue = true;
    m_crashRestart.start();
}

void ChaosRun::watchPort()
{
    // The port counts as open only while the logger lives and holds the meter's device. Polling
    // every 20 ms puts span edges within that of the truth.
    const bool open = m_logger->isAlive() && m_meter->isHeldOpen();
    if (open && !m_spanOpen) {
        m_portOpen.append({ now(), std::numeric_limits<qint64>::max() });
        m_spanOpen = true;
        note(QStringLiteral("port open"));
    } else if (!open && m_spanOpen) {
        closeSpan();
    }
}

void ChaosRun::closeSpan()
{
    if (!m_spanOpen)
        return;
    m_portOpen.last().toMs = now();
    m_spanOpen = false;
    note(QStringLiteral("port closed"));
}

void ChaosRun::stopSending()
{
    if (m_ended)
        return;
    m_sending = false;
    m_meterTick.stop();
    note(QStringLiteral("lines stopped"));
    m_endingSince = now();
    // m_ending is reused for each waiting phase. Disconnecting first keeps a slot from an earlier
    // phase from firing too.
    m_ending.disconnect();
    connect(&m_ending, &QTimer::timeout, this, &ChaosRun::waitForCalm);
    m_ending.start(250);
}

// Every fault undone: the database back, the logger running, the meter plugged in.
void ChaosRun::waitForCalm()
{
    const bool calm = m_database->isIdle() && !m_cutPending && !m_restartDue && m_logger->isAlive()
        && m_meter->isPluggedIn();
    // Keeps waiting until calm or until drainLimitMs has passed since the last line. Past the
    // limit, the logger is ended anyway and a violation is recorded.
    if (!calm && now() - m_endingSince <= m_options.drainLimitMs)
        return;
    m_ending.stop();
    m_ending.disconnect();
    if (!calm) {
        m_runViolations << QStringLiteral(
            "the run did not settle within %1 s of the last line (%2)")
                               .arg(m_options.drainLimitMs / 1000)
                               .arg(m_logger->isAlive() ? QStringLiteral("a fault not undone")
                                                        : QStringLiteral("the logger not running"));
        endLogger();
        return;
    }
    note(QStringLiteral("calm"));
    m_endingSince = now();
    m_emptyPolls = 0;
    connect(&m_ending, &QTimer::timeout, this, &ChaosRun::waitForEmptyOutbox);
    // The settle pause lets the last lines and the storage queue reach the outbox before the count
    // is read. The m_ended check covers a failure during the pause.
    QTimer::singleShot(kSettleMs, this, [this] {
        if (!m_ended)
            m_ending.start(kOutboxPollMs);
    });
}

void ChaosRun::waitForEmptyOutbox()
{
    const qint64 waiting = outboxCount();
    // A count of -1 (the outbox is unreadable) resets the streak just as a non-empty outbox does.
    // Polling also stops when the logger dies or time runs out.
    m_emptyPolls = waiting == 0 ? m_emptyPolls + 1 : 0;
    const bool overdue = now() - m_endingSince > m_options.drainLimitMs;
    if (m_emptyPolls < 2 && !overdue && m_logger->isAlive())
        return;
    m_ending.stop();
    note(m_emptyPolls >= 2 ? QStringLiteral("outbox empty")
                           : QStringLiteral("the outbox did not empty"));
    endLogger();
}

// SIGTERM, and the judgement once the logger has ended, however it ends.
void ChaosRun::endLogger()
{
    // Set before SIGTERM, so onLoggerEnded treats the end as requested and calls judge. A logger
    // that is not running is judged at once.
    m_terminating = true;
    if (!m_logger->isRunning()) {
        judge();
        return;
    }
    m_logger->terminate();
    QTimer::singleShot(kTerminateLimitMs, this, [this] {
        if (m_ended)
            return;
        m_runViolations << QStringLiteral("the logger did not end within %1 s of SIGTERM")
                               .arg(kTerminateLimitMs / 1000);
        m_logger->kill();
    });
}

// A missing file counts as empty. A failed open or a missing count row gives -1, which judge
// reports. Read-only access with a 1 s busy timeout lets the count wait while the logger writes.
qint64 ChaosRun::outboxCount()
{
    const QString path = QDir(m_state->path()).filePath(QStringLiteral("outbox.sqlite"));
    if (!QFile::exists(path))
        return 0;
    qint64 count = -1;
    const QString name = QStringLiteral("chaos-outbox");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT count(*) FROM outbox"), db);
            if (query.next())
                count = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// Quarantined rows are read in id order. A missing outbox file gives an empty list.
QList<QuarantineRow> ChaosRun::quarantine()
{
    QList<QuarantineRow> rows;
    const QString path = QDir(m_state->path()).filePath(QStringLiteral("outbox.sqlite"));
    if (!QFile::exists(path))
        return rows;
    const QString name = QStringLiteral("chaos-quarantine");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT kind, t1 FROM quarantine ORDER BY id"), db);
            while (query.next())
                rows.append({ query.value(0).toString(), query.value(1).toString() });
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

void ChaosRun::judge()
{
    // Setting m_ended first makes later timers and signals return without effect.
    m_ended = true;
    m_portWatch.stop();
    closeSpan();
    note(QStringLiteral("logger ended; judging"));
    for (auto it = m_selfEnds.cbegin(); it != m_selfEnds.cend(); ++it) {
        QStringList times;
        // Lists at most six times and marks the rest with "…". For example, 8 ends print six
        // times, then "…", and say "8 times".
        for (const qint64 ms : it.value().mid(0, 6))
            times << QString::number(ms / 1000.0, 'f', 1);
        if (it.value().size() > times.size())
            times << QStringLiteral("…");
        const qsizetype count = it.value().size();
        m_runViolations << QStringLiteral("the logger ended by itself %1 (%2), at %3 s")
                               .arg(count == 1 ? QStringLiteral("once")
                                               : QStringLiteral("%1 times").arg(count),
                                   it.key(), times.join(QStringLiteral(", ")));
    }
    RunRecord record;
    record.lines = m_meter->lines();
    record.portOpen = m_portOpen;
    record.diskFull = m_diskFull;
    record.outboxUnwritable = m_outboxUnwritable;
    record.deleteOldest = m_options.deleteOldest;
    record.windowRows = m_options.deleteOldest ? m_windowRows : 0;
    record.outboxLeft = outboxCount();
    if (record.outboxLeft < 0)
        m_runViolations << QStringLiteral("the outbox cannot be read at the end");
    record.quarantine = quarantine();
    QString error;
    const std::optional<QList<TableRow>> table = m_database->readTable(&error);
    // With no table there is nothing to verify. The run is reported as a harness failure instead
    // of a verdict.
    if (!table) {
        m_harnessFailure = QStringLiteral("the table cannot be read: ") + error;
        emit finished();
        return;
    }
    record.table = *table;
    m_verdict = verify(record);
    checkOutputForPassword();
    emit finished();
}

void ChaosRun::checkOutputForPassword()
{
    QFile file(m_database->passwordFile());
    if (m_database->passwordFile().isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    // Trimming removes the newline setUp wrote after the password. An empty secret is skipped, so
    // a blank file never reports a match.
    const QByteArray secret = file.readAll().trimmed();
    QFile events(QDir(m_state->path()).filePath(QStringLiteral("events.log")));
    const QByteArray logged = events.open(QIODevice::ReadOnly) ? events.readAll() : QByteArray();
    if (!secret.isEmpty() && (m_logger->output().contains(secret) || logged.contains(secret)))
        m_runViolations << QStringLiteral("the password is in the logger's output");
}
