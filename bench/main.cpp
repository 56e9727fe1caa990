// SPDX-License-Identifier: MIT
// pirolan-bench: how Pirolan's link keeps up with the serial line. Drives a LinkController
// from this program's main thread, as the window drives it from the GUI thread, with the
// real reader and storage threads, through a pseudo-terminal.
#include "benchdatabase.h"
#include "benchoptions.h"
#include "benchprobes.h"
#include "pacedwriter.h"
#include "processpause.h"
#include "benchreport.h"
#include "windowbench.h"

#include <connectionstring.h>
#include <lineframer.h>
#include <linkcontroller.h>
#include <outbox.h>
#include <readings.h>
#include <receivepipeline.h>
#include <tsqlengine.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {


// The rows a rolling window holds when "Delete Cir" is on: each stored reading deletes one.
constexpr int kWindowRows = 1000;
constexpr int kStallTargetMs = 30;
// How much slower the 99th percentile of commits may be with the outbox than without it.
constexpr double kOutboxCostTarget = 1.2;
// A statement is on disk this soon after its pipeline step, at the 99th percentile, whatever
// the database does.
constexpr double kDurableTargetMs = 50;
// A database back after refusing connections is written to, and its outbox emptied, this soon.
constexpr double kReturnTargetMs = 2000;

double physicalLinesPerSecond(int baud)
{
    return baud / 10.0 / double(PacedWriter::line(1000).size());
}

QJsonObject framingBench(qint64 lines)
{
    CountingView view;
    Readings readings(&view);
    LineFramer framer;
    QByteArray stream;
    for (qint64 i = 0; i < 1000; ++i)
        stream += PacedWriter::line(i);
    const qsizetype chunk = 64;
    qint64 done = 0;
    qint64 bytes = 0;
    const auto start = BenchClock::now();
    while (done < lines) {
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const auto framed = framer.append(readings.RxBuffer, stream.mid(at, chunk));
            for (const QByteArray &line : framed.lines) {
                readings.RxLine = line;
                readings.ParseString();
            }
            done += framed.lines.size();
        }
        bytes += stream.size();
    }
    const double seconds = msBetween(start, BenchClock::now()) / 1000.0;
    return { { "lines", done }, { "lines_per_second", double(done) / seconds },
        { "mb_per_second", double(bytes) / seconds / 1e6 }, { "lines_merged", view.merged } };
}

// A TCP port that takes connections and never says a word: a SQL Server that hangs in
// the login.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_clients.append(client);
        });
    }
    ~SilentListener() { close(); }

    // Hangs up on everyone, so a login still waiting fails at once.
    void close()
    {
        m_notifier.reset();
        for (const int client : std::as_const(m_clients))
            ::close(client);
        m_clients.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    quint16 port() const { return m_port; }
    qsizetype accepted() const { return m_clients.size(); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<int> m_clients;
};

// One link as the window holds it, with what it reports recorded on the main thread.
struct Session
{
    // The meter's end outlives the link, which closes its port when it goes.
    PacedWriter writer;
    LinkController link;

    qint64 shown = 0;
    qint64 merged = 0;
    qint64 shownTwice = 0;
    qint64 committed = 0;
    qint64 committedTwice = 0;
    qint64 unexpectedLogs = 0;
    qint64 failureNotices = 0;
    QStringList restoredLines; // the database back after an outage, with what was delivered
    qint64 tablesCleared = 0;
    qint64 ratesApplied = 0;
    QStringList problems; // the first few texts of failures, to say what went wrong
    // Every line of the event log and every notice, when it reached the main thread.
    QList<std::pair<BenchClock::time_point, QString>> events;
    QString connectFailure;
    // Statements made durable in the outbox: when the main thread heard of each, and how long
    // it had waited from its pipeline step (µs).
    QList<std::pair<BenchClock::time_point, qint32>> durable;
    // Off while memory is measured: the bench's own records would count as growth.
    bool recordTimes = true;
    // When each line (by sequence number) reached the main thread as shown or committed.
    QHash<qint64, BenchClock::time_point> shownAt;
    QHash<qint64, BenchClock::time_point> committedAt;
};

// How long statements waited from their pipeline step to being durable in the outbox (ms):
// all of the session's, or those asked for from `from` until `to`; of the expected number, when
// it is known (-1: not known).
// One the outbox could not take at once waits in memory and is written later without a wait
// of its own: it is missing from the count, and how long it waited is not known.
QJsonObject durableFigures(const Session &s, qint64 expected,
    std::optional<BenchClock::time_point> from = {}, std::optional<BenchClock::time_point> to = {})
{
    QList<double> ms;
    for (const auto &[heard, waitUs] : s.durable) {
        // When its step asked for it, near enough: the news reaches this thread a little later.
        const auto asked = heard - std::chrono::microseconds(waitUs);
        if ((from && asked < *from) || (to && asked >= *to))
            continue;
        ms.append(waitUs / 1000.0);
    }
    return { { "statements", ms.size() }, { "expected", expected },
        { "p50_ms", percentile(ms, 0.50) }, { "p99_ms", percentile(ms, 0.99) },
        { "max_ms", percentile(ms, 1.0) } };
}

// The session's event log, each line with the ms from the given moment in front.
QJsonArray eventsSince(const Session &s, BenchClock::time_point from)
{
    QJsonArray lines;
    for (const auto &[at, line] : s.events)
        lines.append(QStringLiteral("%1 ms  %2").arg(msBetween(from, at), 7, 'f', 0).arg(line));
    return lines;
}

class Bench
{
public:
    explicit Bench(const Options &options)
        : m_options(options)
        , m_database(options)
    {
        if (!QDir().mkpath(m_options.stateParent))
            qFatal("cannot make %s", qPrintable(m_options.stateParent));
    }

    QJsonObject run()
    {
        QJsonObject report;
        report["date"] = QDateTime::currentDateTime().toString(Qt::ISODate);
        report["db"] = m_options.db;
        report["baud"] = m_options.baud;
        report["cores"] = QThread::idealThreadCount();
        if (m_options.hang > 0 && m_options.db != QLatin1String("sqlite")
            && m_database.serverPid() == 0)
            qFatal("--hang stops the server's processes: it must run on this machine");
        if (m_options.outage > 0 || m_options.hang > 0) {
            const FileSystemKind fileSystem = fileSystemOf(m_options.stateParent);
            report["state_folder"] = m_options.stateParent;
            report["state_filesystem"] = fileSystem.name;
            report["state_in_memory"] = fileSystem.inMemory;
            report["outbox_cost"] = outboxCost();
            if (m_options.outage > 0)
                report["outage"] = disruption(Disruption::Away, m_options.outage);
            if (m_options.hang > 0)
                report["hang"] = disruption(Disruption::Hang, m_options.hang);
            return report;
        }
        report["framing"] = framingBench(m_options.quick ? 200000 : 2000000);

        QJsonArray runs;
        const double seconds = m_options.seconds;
        runs.append(paced({ "paced, both on", true, true, 0, seconds }));
        runs.append(paced({ "paced, both off", false, false, 0, seconds }));
        runs.append(paced({ "one line a second", true, true, 1000, std::min(seconds, 20.0) }));
        // With "Delete Cir" on, each reading's delete follows its store by the 100 ms pause,
        // so at this pace they reach the server as two batches; a store alone is one.
        const bool tds = m_options.db == QLatin1String("sqlserver")
            || m_options.db == QLatin1String("babelfish");
        if (tds)
            runs.append(
                paced({ "one line a second, save", true, false, 1000, std::min(seconds, 20.0) }));
        report["runs"] = runs;
        if (tds)
            report["burst"] = burst(m_options.quick ? 2000 : 10000);
        // The headline figures, from the paced run with both check boxes on.
        const QJsonObject headline = runs.first().toObject();
        for (const char *key : { "lines_sent", "rows_stored", "lines_lost", "lines_merged",
                 "commit_ms_p50", "commit_ms_p99", "reader_backlog_bytes" })
            report[QLatin1String(key)] = headline[QLatin1String(key)];

        const QJsonObject idle = idleAndMemory(m_options.quick ? 3 : 10);
        report["idle"] = idle;
        report["idle_cpu_percent"] = idle["idle_cpu_percent"];
        report["rss_growth_kb_per_100k_lines"] = idle["rss_growth_kb_per_100k_lines"];

        const double streamSeconds = m_options.quick ? 3 : std::min(seconds, 10.0);
        QJsonObject stalls;
        stalls["login_no_answer"] = loginStall();
        stalls["rate_changes"] = rateChangeStall(streamSeconds);
        stalls["clear_table"] = clearStall(streamSeconds);
        report["stalls"] = stalls;
        QJsonObject maxima;
        for (auto it = stalls.constBegin(); it != stalls.constEnd(); ++it)
            maxima[it.key()] = it.value().toObject()["gui_stall_ms_max"];
        report["gui_stall_ms_max"] = maxima;
        report["baseline_stall"] = baselineStall(streamSeconds);
        return report;
    }

private:
    struct RunPlan
    {
        QString name;
        bool save = true;
        bool deleteOldest = true;
        int intervalMs = 0;
        double seconds = 60;
        bool outbox = false; // readings kept in an outbox on the way to the database
    };

    enum class Disruption {
        Away, // the database gone: connections refused, the file missing
        Hang, // the database there but answering nothing
    };

    // A folder of its own for a run's outbox, on the file system the bench was given.
    QTemporaryDir stateFolder() const
    {
        return QTemporaryDir(m_options.stateParent + QStringLiteral("/outbox-XXXXXX"));
    }

    // A session linked at baud, on a table holding windowRows old rows, with its outbox in
    // stateFolder when one is given.
    std::unique_ptr<Session> linkedSession(int baud, bool save, bool deleteOldest, int windowRows,
        const QString &stateFolder = {}, double oldValue = 0.0)
    {
        m_database.reset(windowRows, oldValue);
        std::unique_ptr<Session> session = makeSession();
        if (!stateFolder.isEmpty())
            session->link.setStateDirectory(stateFolder, Outbox::kDefaultLimitBytes);
        linkUp(*session, baud, save, deleteOldest);
        return session;
    }

    // Streams at baud for the given time while timer does its work, the stall watch on.
    void streamWatched(Session &s, int baud, double seconds, QTimer &timer)
    {
        startStallWatch();
        timer.start();
        runAside([&] { s.writer.run(baud, seconds); }, int(seconds * 1000) + 60000);
        timer.stop();
    }

    std::unique_ptr<Session> makeSession()
    {
        auto session = std::make_unique<Session>();
        Session *s = session.get();
        LinkController *link = &s->link;
        QObject::connect(link, &LinkController::valuesShown, [this, s](const QStringList &values) {
            const auto now = BenchClock::now();
            ++s->shown;
            if (!PacedWriter::isWholeLine(values)) {
                ++s->merged;
            } else if (s->recordTimes) {
                const qint64 seq = values.first().toLongLong();
                if (s->shownAt.contains(seq))
                    ++s->shownTwice;
                else
                    s->shownAt.insert(seq, now);
            }
            m_waiter.poke();
        });
        QObject::connect(
            link, &LinkController::readingsCommitted, [this, s](const QStringList &t1) {
                const auto now = BenchClock::now();
                for (const QString &text : t1) {
                    ++s->committed;
                    if (!s->recordTimes)
                        continue;
                    const qint64 seq = text.toLongLong();
                    if (s->committedAt.contains(seq))
                        ++s->committedTwice;
                    else
                        s->committedAt.insert(seq, now);
                }
                m_waiter.poke();
            });
        QObject::connect(link, &LinkController::logLine, [s](const QString &line) {
            s->events.append({ BenchClock::now(), line });
            // Connecting and disconnecting say so in the log; anything else is a problem.
            if (line.endsWith(QStringLiteral("Соединение MSSQL ОК!"))
                || line.endsWith(QStringLiteral("Отключение от базы!"))
                || line.endsWith(QStringLiteral("Нет данных от прибора"))
                || line.endsWith(QStringLiteral("Данные снова поступают")))
                return;
            if (line.contains(QStringLiteral("Связь с базой восстановлена"))) {
                s->restoredLines.append(line);
                return;
            }
            ++s->unexpectedLogs;
            if (s->problems.size() < 3)
                s->problems.append(line);
        });
        QObject::connect(link, &LinkController::failureNotice, [s](const QString &line) {
            s->events.append({ BenchClock::now(), QStringLiteral("(notice) ") + line });
            ++s->failureNotices;
            if (s->problems.size() < 3)
                s->problems.append(line);
        });
        QObject::connect(
            link, &LinkController::commandFailed, [s](const QString &kind, const QString &message) {
                if (s->problems.size() < 3)
                    s->problems.append(kind + QStringLiteral(": ") + message);
            });
        QObject::connect(link, &LinkController::connectFailed,
            [this, s](const QString &kind, const QString &text) {
                s->connectFailure = kind + QStringLiteral(": ") + text;
                m_waiter.poke();
            });
        QObject::connect(link, &LinkController::tableCleared, [this, s] {
            ++s->tablesCleared;
            m_waiter.poke();
        });
        QObject::connect(link, &LinkController::rateApplied, [s] { ++s->ratesApplied; });
        QObject::connect(link, &LinkController::statementsDurable, [s](const QList<qint32> &waits) {
            if (!s->recordTimes)
                return;
            const auto now = BenchClock::now();
            for (const qint32 wait : waits)
                s->durable.append({ now, wait });
        });
        QObject::connect(link, &LinkController::stateChanged, [this] { m_waiter.poke(); });
        return session;
    }

    // Connects the session's link to the bench database at the given rate; gives up the
    // whole bench when it cannot.
    void linkUp(Session &s, int baud, bool save, bool deleteOldest)
    {
        s.link.setBaudRate(baud);
        s.link.setSaveEnabled(save);
        s.link.setDeleteEnabled(deleteOldest);
        s.link.connectLink(m_database.login(), s.writer.devicePath());
        m_waiter.until(
            [&s] {
                return s.link.state() == LinkController::State::Linked
                    || !s.connectFailure.isEmpty();
            },
            30000);
        if (s.link.state() != LinkController::State::Linked)
            qFatal("bench link did not come up: %s", qPrintable(s.connectFailure));
        s.writer.lineEnd();
    }

    void linkDown(Session &s)
    {
        s.link.stop();
        m_waiter.until([&s] { return s.link.state() == LinkController::State::Idle; }, 30000);
    }

    // Runs work on a thread of its own while the main thread keeps to its event loop.
    void runAside(const std::function<void()> &work, int timeoutMs,
        const std::function<void()> &whenDone = {})
    {
        bool done = false;
        std::unique_ptr<QThread> thread(QThread::create(work));
        QObject::connect(thread.get(), &QThread::finished, thread.get(), [&] {
            done = true;
            if (whenDone)
                whenDone();
            m_waiter.poke();
        });
        thread->start();
        m_waiter.until([&done] { return done; }, timeoutMs);
        thread->wait();
    }

    QJsonObject paced(const RunPlan &plan)
    {
        const QTemporaryDir folder = stateFolder();
        const std::unique_ptr<Session> session
            = linkedSession(m_options.baud, plan.save, plan.deleteOldest,
                plan.deleteOldest ? kWindowRows : 0, plan.outbox ? folder.path() : QString());
        Session &s = *session;
        const qint64 tripsBefore = m_database.roundTrips();

        qint64 shownAtEnd = 0;
        runAside([&] { s.writer.run(m_options.baud, plan.seconds, plan.intervalMs); },
            int(plan.seconds * 1000) + 60000, [&] { shownAtEnd = s.shown; });
        const qint64 sent = s.writer.sentAt.size();
        const qint64 backlog
            = std::max<qint64>(0, sent - shownAtEnd) * PacedWriter::line(sent).size();

        // Let the reader and the storage thread finish what is still on its way.
        const auto drainStart = BenchClock::now();
        m_waiter.until(
            [&] { return (plan.save ? s.committedAt.size() : s.shownAt.size()) >= sent; }, 30000);
        const double drainMs = msBetween(drainStart, BenchClock::now());
        const qint64 trips = m_database.roundTrips() - tripsBefore;
        linkDown(s);

        const auto &at = plan.save ? s.committedAt : s.shownAt;
        QList<double> latencies;
        for (auto it = at.cbegin(); it != at.cend(); ++it)
            if (it.key() >= 0 && it.key() < sent)
                latencies.append(msBetween(s.writer.sentAt[it.key()], it.value()));
        const qint64 arrived = latencies.size();
        QJsonObject figures { { "name", plan.name }, { "db", m_options.db },
            { "baud", m_options.baud }, { "save_sql", plan.save },
            { "delete_cir", plan.deleteOldest }, { "outbox", plan.outbox },
            { "seconds", plan.seconds }, { "lines_sent", sent },
            { "lines_per_second", double(sent) / plan.seconds },
            { "physical_lines_per_second",
                plan.intervalMs > 0 ? 1000.0 / plan.intervalMs
                                    : physicalLinesPerSecond(m_options.baud) },
            { "lines_shown", s.shown }, { "rows_stored", s.committed },
            { "table_rows", m_database.rowCount() }, { "lines_lost", sent - arrived },
            { "lines_merged", s.merged }, { "lines_repeated", s.shownTwice + s.committedTwice },
            { "failures_logged", s.unexpectedLogs + s.failureNotices },
            { "problems", QJsonArray::fromStringList(s.problems) },
            { "latency_measures", plan.save ? "commit" : "display" },
            { "commit_ms_p50", percentile(latencies, 0.50) },
            { "commit_ms_p99", percentile(latencies, 0.99) },
            { "commit_ms_max", percentile(latencies, 1.0) },
            { "deliberate_pause_ms", plan.save ? ReceivePipeline::kPauseMs : 0 },
            { "reader_backlog_bytes", backlog }, { "drain_ms", drainMs },
            { "writer_lag_ms", s.writer.lagMs },
            { "round_trips_per_reading",
                tripsBefore < 0 || s.committed == 0 ? QJsonValue()
                                                    : QJsonValue(double(trips) / s.committed) } };
        if (plan.outbox)
            figures["durable"]
                = durableFigures(s, sent * ((plan.save ? 1 : 0) + (plan.deleteOldest ? 1 : 0)));
        return figures;
    }

    // What keeping every reading in the outbox costs the live readings: the paced run with
    // both check boxes on, without the outbox and with it.
    QJsonObject outboxCost()
    {
        const QJsonObject without = paced({ "paced, both on", true, true, 0, m_options.seconds });
        const QJsonObject with
            = paced({ "paced, both on, outbox", true, true, 0, m_options.seconds, true });
        const double p99Without = without["commit_ms_p99"].toDouble();
        const double p99With = with["commit_ms_p99"].toDouble();
        return { { "commit_ms_p99_without", p99Without }, { "commit_ms_p99_with", p99With },
            { "p99_ratio", p99Without > 0 ? QJsonValue(p99With / p99Without) : QJsonValue() },
            { "runs", QJsonArray { without, with } } };
    }

    // Takes the database away as an outage does: the file gone, the server stopped. Empty
    // when done, otherwise what went wrong.
    QString takeDatabaseAway()
    {
        if (m_options.db == QLatin1String("sqlite"))
            return m_database.moveFileAway(true) ? QString()
                                                 : QStringLiteral("the file could not be moved");
        if (m_options.db == QLatin1String("sqlserver")) {
            m_database.stopStandIn();
            return {};
        }
        if (m_options.db == QLatin1String("babelfish"))
            return m_database.stopEngine();
        return serverControl(QStringLiteral("stop"));
    }

    // Brings the database back; returns once it takes connections again.
    QString bringDatabaseBack()
    {
        if (m_options.db == QLatin1String("sqlite"))
            return m_database.moveFileAway(false)
                ? QString()
                : QStringLiteral("the file could not be moved back");
        if (m_options.db == QLatin1String("sqlserver")) {
            m_database.restartStandIn();
            for (int i = 0; i < 500 && !m_database.standInListening(); ++i)
                m_waiter.sleep(20);
            return m_database.standInListening()
                ? QString()
                : QStringLiteral("the stand-in did not start again");
        }
        if (m_options.db == QLatin1String("babelfish"))
            return m_database.restartEngine();
        return serverControl(QStringLiteral("start"));
    }

    // Holds the database still as a hung server: there, keeping its connections, answering
    // nothing (PostgreSQL: every process of the server stopped; the stand-in: its process
    // stopped; SQLite: the file's write lock held by another connection).
    QString hangDatabase()
    {
        if (m_options.db == QLatin1String("sqlite"))
            return m_database.lockFile(true) ? QString()
                                             : QStringLiteral("the file could not be locked");
        const pid_t server = m_database.serverPid();
        return m_pause.pause(server)
            ? QString()
            : QStringLiteral("the server's processes (%1) could not be stopped").arg(server);
    }

    QString resumeDatabase()
    {
        if (m_options.db == QLatin1String("sqlite"))
            return m_database.lockFile(false) ? QString()
                                              : QStringLiteral("the file's lock was not let go");
        m_pause.resume();
        return {};
    }

    // The PostgreSQL server's control script (stop or start), run aside: it waits for the
    // server.
    QString serverControl(const QString &command)
    {
        const QString control
            = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PIROLAN_PG_CONTROL"));
        bool done = false;
        QString said;
        runAside(
            [&] {
                // What it says stays out of the bench's own output.
                QProcess process;
                process.setProcessChannelMode(QProcess::MergedChannels);
                process.start(control, { command });
                done = process.waitForFinished(60000)
                    && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
                said = QString::fromLocal8Bit(process.readAll()).simplified();
            },
            120000);
        return done ? QString() : QStringLiteral("%1 %2 failed: %3").arg(control, command, said);
    }

    // A stream with both check boxes on and the outbox, during which the database goes away
    // (or hangs) for the given time and comes back; then the outbox drains while readings
    // keep coming.
    QJsonObject disruption(Disruption kind, double outageSeconds)
    {
        const double leadSeconds = 3;
        const double tailSeconds = m_options.quick ? 3 : 10;
        const int baud = m_options.baud;
        // Each reading deletes the oldest row: a window holding more rows than the run has
        // readings keeps every reading in the table, so a reading stored twice is found
        // there. Its rows hold -1, readings their line numbers from 0 on.
        const qint64 windowRows = kWindowRows
            + qint64(
                physicalLinesPerSecond(baud) * (leadSeconds + outageSeconds + tailSeconds + 30));
        constexpr double kWindowValue = -1;

        // What the link reports around the outage, in main-thread time.
        struct Watch
        {
            std::optional<BenchClock::time_point> awayAt, noticedAt, returningAt, backAt,
                firstCommitAfterReturn;
            qint64 committedAtReturn = 0;
            qint64 backlog = 0;
            qint64 backlogPeak = 0;
            qint64 backlogAtReturn = 0;
            // What the link said was waiting, from the return on.
            QList<std::pair<BenchClock::time_point, qint64>> backlogAfterReturn;
        } watch;
        const QTemporaryDir folder = stateFolder();
        const std::unique_ptr<Session> session
            = linkedSession(baud, true, true, int(windowRows), folder.path(), kWindowValue);
        Session &s = *session;
        QObject::connect(&s.link, &LinkController::backlogChanged, [&](qint64 waiting) {
            watch.backlog = waiting;
            watch.backlogPeak = std::max(watch.backlogPeak, waiting);
            if (watch.returningAt)
                watch.backlogAfterReturn.append({ BenchClock::now(), waiting });
            m_waiter.poke();
        });
        QObject::connect(&s.link, &LinkController::readingsCommitted, [&] {
            if (watch.returningAt && !watch.firstCommitAfterReturn)
                watch.firstCommitAfterReturn = BenchClock::now();
        });
        QObject::connect(&s.link, &LinkController::failureNotice, [&] {
            if (!watch.noticedAt)
                watch.noticedAt = BenchClock::now();
        });

        bool writing = true;
        std::unique_ptr<QThread> writer(QThread::create([&] { s.writer.run(baud, 1e9); }));
        QObject::connect(writer.get(), &QThread::finished, writer.get(), [&] {
            writing = false;
            m_waiter.poke();
        });
        const auto start = BenchClock::now();
        writer->start();
        m_waiter.sleep(int(leadSeconds * 1000));

        QStringList problems;
        const auto noteProblem = [&](const QString &problem) {
            if (!problem.isEmpty())
                problems.append(problem);
        };
        // Away from the moment taking it away begins: a server stopping ends its connections
        // first.
        watch.awayAt = BenchClock::now();
        noteProblem(kind == Disruption::Away ? takeDatabaseAway() : hangDatabase());
        const double takingAwayMs = msBetween(*watch.awayAt, BenchClock::now());
        m_waiter.sleep(int(std::max(0.0, outageSeconds * 1000 - takingAwayMs)));
        watch.returningAt = BenchClock::now();
        watch.committedAtReturn = s.committed;
        watch.backlogAtReturn = watch.backlog;
        noteProblem(kind == Disruption::Away ? bringDatabaseBack() : resumeDatabase());
        watch.backAt = BenchClock::now();
        m_waiter.sleep(int(tailSeconds * 1000));
        s.writer.stop();
        m_waiter.until([&] { return !writing; }, 10000);
        writer->wait();
        const qint64 sent = s.writer.sentAt.size();

        // Every reading is committed once the link is back in touch (its next attempt may be
        // up to half a minute away, a hung statement may wait out its deadline); the outbox
        // empties with the last reading's delete. Told by what was committed, not by the
        // backlog alone: a storage thread held in a statement reports no backlog meanwhile.
        const auto committedOf = [&s](qint64 sent) {
            return std::count_if(s.committedAt.keyBegin(), s.committedAt.keyEnd(),
                [sent](qint64 seq) { return seq >= 0 && seq < sent; });
        };
        m_waiter.until([&] { return committedOf(sent) >= sent; }, 180000);
        m_waiter.until([&] { return watch.backlog == 0; }, 10000);
        const qint64 waitingAtEnd = s.link.backlog();
        linkDown(s);

        qint64 sentWhileAway = 0;
        for (const BenchClock::time_point at : std::as_const(s.writer.sentAt)) {
            if (at >= *watch.awayAt && at < *watch.backAt)
                ++sentWhileAway;
        }
        const qint64 committedOfSent = committedOf(sent);
        // When the last reading sent before the database came back was committed: delivery
        // caught up with what the outage (or the hang) held back. Never, if one is missing.
        std::optional<BenchClock::time_point> caughtUpAt = watch.backAt;
        for (qint64 seq = 0; seq < sent && s.writer.sentAt[seq] < *watch.backAt; ++seq) {
            const auto committed = s.committedAt.constFind(seq);
            if (committed == s.committedAt.cend()) {
                caughtUpAt.reset();
                break;
            }
            caughtUpAt = std::max(*caughtUpAt, *committed);
        }
        // The outbox empty: the link's first report of nothing waiting once delivery caught
        // up. An earlier one is no such thing: a storage thread that was held in a statement
        // reports its backlog before it has heard of what was kept meanwhile.
        std::optional<BenchClock::time_point> emptyAt;
        if (caughtUpAt) {
            qint64 waitingThen = watch.backlogAtReturn;
            for (const auto &[at, waiting] : std::as_const(watch.backlogAfterReturn)) {
                if (at <= *caughtUpAt) {
                    waitingThen = waiting;
                } else if (waiting == 0) {
                    emptyAt = at;
                    break;
                }
            }
            if (waitingThen == 0)
                emptyAt = caughtUpAt;
        }
        m_database.reopen();
        const BenchDatabase::TableCount table = m_database.tableCount();

        const auto since = [](const std::optional<BenchClock::time_point> &from,
                               const std::optional<BenchClock::time_point> &to) {
            return from && to ? QJsonValue(msBetween(*from, *to)) : QJsonValue();
        };
        QJsonObject figures { { "db", m_options.db },
            { "kind", kind == Disruption::Away ? "away" : "hang" }, { "baud", baud },
            { "outage_seconds", outageSeconds }, { "lead_seconds", leadSeconds },
            { "tail_seconds", tailSeconds }, { "window_rows", windowRows }, { "lines_sent", sent },
            { "lines_sent_while_away", sentWhileAway },
            { "stream_seconds",
                msBetween(start, s.writer.sentAt.isEmpty() ? start : s.writer.sentAt.last())
                    / 1000.0 },
            { "readings_committed", committedOfSent }, { "readings_lost", sent - committedOfSent },
            { "readings_committed_twice", s.committedTwice }, { "lines_merged", s.merged },
            { "table_rows", table.rows }, { "table_reading_rows", table.readingRows },
            { "table_duplicate_rows", table.readingRows - table.readings },
            { "table_readings_missing", sent - table.readings },
            // Each reading's delete takes one row of the window: more or fewer went.
            { "window_rows_deleted_minus_readings", windowRows - table.windowRows - sent },
            { "failure_notices", s.failureNotices },
            { "restored_logged", !s.restoredLines.isEmpty() },
            { "restored_lines", QJsonArray::fromStringList(s.restoredLines) },
            { "outage_noticed_ms", since(watch.awayAt, watch.noticedAt) },
            { "backlog_peak", watch.backlogPeak }, { "backlog_at_end", waitingAtEnd },
            { "taking_away_ms", takingAwayMs },
            { "return_ms", since(watch.returningAt, watch.backAt) },
            { "return_to_first_commit_ms", since(watch.backAt, watch.firstCommitAfterReturn) },
            { "return_to_empty_ms", since(watch.backAt, emptyAt) },
            { "return_to_caught_up_ms", since(watch.backAt, caughtUpAt) },
            { "unexpected_logs", s.unexpectedLogs },
            // Each reading is a store and a delete.
            { "durable", durableFigures(s, 2 * sent) },
            // Its number only roughly the lines': a line's steps follow it by 100 and 200 ms.
            { "durable_while_away", durableFigures(s, -1, watch.awayAt, watch.backAt) },
            { "events", eventsSince(s, *watch.awayAt) },
            { "back_after_ms", since(watch.awayAt, watch.backAt) },
            { "problems", QJsonArray::fromStringList(problems + s.problems) } };
        if (emptyAt) {
            const qint64 drained = std::count_if(s.committedAt.cbegin(), s.committedAt.cend(),
                                       [&](const auto &at) { return at <= *emptyAt; })
                - watch.committedAtReturn;
            figures["readings_committed_return_to_empty"] = drained;
            const double ms = msBetween(*watch.backAt, *emptyAt);
            figures["drain_rows_per_second"]
                = ms > 0 ? QJsonValue(drained * 1000.0 / ms) : QJsonValue();
            if (watch.firstCommitAfterReturn) {
                const double delivering = msBetween(*watch.firstCommitAfterReturn, *emptyAt);
                figures["drain_rows_per_second_once_delivering"]
                    = delivering > 0 ? QJsonValue(drained * 1000.0 / delivering) : QJsonValue();
            }
        }
        return figures;
    }

    // A meter's buffer of readings arriving at once, both check boxes on: how fast they are
    // committed, and in how many round trips (SQL Server only).
    QJsonObject burst(qint64 lines)
    {
        const std::unique_ptr<Session> session
            = linkedSession(m_options.baud, true, true, kWindowRows);
        Session &s = *session;
        const qint64 tripsBefore = m_database.roundTrips();
        const auto start = BenchClock::now();
        runAside([&] { s.writer.burst(lines); }, 60000);
        m_waiter.until([&] { return s.committed >= lines || s.failureNotices > 0; }, 300000);
        const double ms = msBetween(start, BenchClock::now());
        const qint64 trips = m_database.roundTrips() - tripsBefore;
        linkDown(s);
        return { { "lines", lines }, { "rows_stored", s.committed }, { "ms", ms },
            { "rows_per_second", 1000.0 * double(s.committed) / ms },
            { "table_rows", m_database.rowCount() }, { "round_trips", trips },
            { "round_trips_per_reading",
                s.committed == 0 ? QJsonValue() : QJsonValue(double(trips) / s.committed) },
            { "failures_logged", s.unexpectedLogs + s.failureNotices },
            { "problems", QJsonArray::fromStringList(s.problems) } };
    }

    QJsonObject idleAndMemory(int idleSeconds)
    {
        const std::unique_ptr<Session> session = linkedSession(m_options.baud, false, false, 0);
        Session &s = *session;

        // Let the opening settle first: it is not idling.
        m_waiter.sleep(500);
        const double cpuBefore = cpuSeconds();
        const QHash<QString, double> threadsBefore = threadCpuSeconds();
        const auto start = BenchClock::now();
        m_waiter.sleep(idleSeconds * 1000);
        const double wall = msBetween(start, BenchClock::now()) / 1000.0;
        const double idleCpu = (cpuSeconds() - cpuBefore) / wall * 100.0;
        QJsonObject byThread;
        const QHash<QString, double> threadsAfter = threadCpuSeconds();
        for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it)
            byThread[it.key()] = (it.value() - threadsBefore.value(it.key())) / wall * 100.0;

        // Memory: the whole receive road (reading, framing, splitting, showing) for 100,000
        // lines, without storing them: a database slower than the flood would only measure
        // its own queue. Lines that pile up during a pause run together without pauses, so
        // a flood at 20,000 lines/s passes in seconds.
        constexpr qint64 kWarmup = 1000;
        constexpr qint64 kLines = 100000;
        constexpr double kFloodRate = 20000;
        s.recordTimes = false;
        runAside([&] { s.writer.flood(kWarmup, kFloodRate); }, 30000);
        m_waiter.until([&] { return s.shown >= kWarmup; }, 30000);
        const qint64 rssBefore = residentKb();
        const qint64 shownBefore = s.shown;
        runAside([&] { s.writer.flood(kLines, kFloodRate); }, 120000);
        m_waiter.until([&] { return s.shown >= shownBefore + kLines; }, 60000);
        const qint64 rssAfter = residentKb();
        const qint64 shownFlood = s.shown - shownBefore;
        // A second flood tells a leak (it grows again) from the allocator keeping the high
        // water mark of the first (it does not).
        runAside([&] { s.writer.flood(kLines, kFloodRate); }, 120000);
        m_waiter.until([&] { return s.shown >= shownBefore + 2 * kLines; }, 60000);
        const qint64 rssAfterSecond = residentKb();
        linkDown(s);
        return { { "idle_seconds", wall }, { "idle_cpu_percent", idleCpu },
            { "idle_cpu_percent_by_thread", byThread }, { "rss_before_kb", rssBefore },
            { "rss_after_kb", rssAfter },
            { "rss_growth_kb_per_100k_lines", double(rssAfter - rssBefore) },
            { "rss_after_second_100k_kb", rssAfterSecond }, { "flood_lines_shown", shownFlood },
            { "lines_merged", s.merged } };
    }

    // (a) A login that the server never answers, abandoned with Stop after two seconds.
    QJsonObject loginStall()
    {
        SilentListener listener;
        std::unique_ptr<Session> session = makeSession();
        Session &s = *session;
        const LoginInput login = { QStringLiteral("127.0.0.1,%1").arg(listener.port()),
            QStringLiteral("sa"), QStringLiteral("bench-password"), false };
        startStallWatch();
        s.link.connectLink(login, s.writer.devicePath());
        m_waiter.sleep(2000);
        const bool stillConnecting = s.link.state() == LinkController::State::Connecting;
        const auto stopAt = BenchClock::now();
        s.link.stop();
        const double stopMs = msBetween(stopAt, BenchClock::now());
        const bool idleAtOnce = s.link.state() == LinkController::State::Idle;
        // A second more: what the abandoned attempt does later must not reach this thread.
        m_waiter.sleep(1000);
        QJsonObject figures = stopStallWatch();
        const qsizetype accepted = listener.accepted();
        const QString lateOutcome
            = s.connectFailure.isEmpty() ? QStringLiteral("none shown") : s.connectFailure;

        // Hang up so the abandoned login ends now rather than at its timeout; shutting the
        // link down waits for the storage thread, which is outside what is measured.
        listener.close();
        const auto shutdownAt = BenchClock::now();
        session.reset();
        figures["connecting_after_2s"] = stillConnecting;
        figures["server_connections"] = accepted;
        figures["stop_ms"] = stopMs;
        figures["idle_right_after_stop"] = idleAtOnce;
        figures["connect_outcome_after_stop"] = lateOutcome;
        figures["shutdown_ms"] = msBetween(shutdownAt, BenchClock::now());
        return figures;
    }

    // Finishes a streaming run: drains, stops, and counts what the operator saw of it.
    QJsonObject streamOutcome(Session &s, QJsonObject figures)
    {
        const qint64 sent = s.writer.sentAt.size();
        m_waiter.until([&] { return s.shownAt.size() >= sent; }, 30000);
        linkDown(s);
        figures["lines_sent"] = sent;
        figures["lines_lost"] = sent - s.shownAt.size();
        figures["lines_merged"] = s.merged;
        figures["rows_stored"] = s.committed;
        figures["failures_logged"] = s.unexpectedLogs + s.failureNotices;
        figures["problems"] = QJsonArray::fromStringList(s.problems);
        figures["writer_lag_ms"] = s.writer.lagMs;
        return figures;
    }

    // (b) The rate changed every second while lines stream at the 115200-baud line rate.
    QJsonObject rateChangeStall(double seconds)
    {
        constexpr int kBaud = 115200;
        const std::unique_ptr<Session> session = linkedSession(kBaud, true, true, kWindowRows);
        Session &s = *session;
        const qint64 appliedBefore = s.ratesApplied;
        int changes = 0;
        QTimer changer;
        changer.setInterval(1000);
        QObject::connect(&changer, &QTimer::timeout, [&] {
            ++changes;
            s.link.setBaudRate(changes % 2 ? 57600 : kBaud);
        });
        streamWatched(s, kBaud, seconds, changer);
        QJsonObject outcome = streamOutcome(s, stopStallWatch());
        outcome["baud"] = kBaud;
        outcome["rate_changes"] = changes;
        outcome["rates_applied"] = s.ratesApplied - appliedBefore;
        return outcome;
    }

    // (c) The table cleared, as the window does it, during the 256000-baud stream with both
    // check boxes on: "Save SQL" off, clear, "Save SQL" on again once the table is empty.
    QJsonObject clearStall(double seconds)
    {
        constexpr int kBaud = 256000;
        const std::unique_ptr<Session> session = linkedSession(kBaud, true, true, kWindowRows);
        Session &s = *session;
        int clears = 0;
        double clearMsMax = 0;
        BenchClock::time_point clearAt;
        bool clearing = false;
        const QMetaObject::Connection cleared
            = QObject::connect(&s.link, &LinkController::tableCleared, [&] {
                  clearMsMax = std::max(clearMsMax, msBetween(clearAt, BenchClock::now()));
                  clearing = false;
                  s.link.setSaveEnabled(true);
              });
        QTimer clearer;
        clearer.setInterval(2000);
        QObject::connect(&clearer, &QTimer::timeout, [&] {
            if (clearing)
                return;
            ++clears;
            clearing = true;
            clearAt = BenchClock::now();
            s.link.setSaveEnabled(false);
            s.link.clearTable();
        });
        streamWatched(s, kBaud, seconds, clearer);
        m_waiter.until([&] { return !clearing; }, 30000);
        QJsonObject figures = stopStallWatch();
        QObject::disconnect(cleared);
        QJsonObject outcome = streamOutcome(s, figures);
        outcome["baud"] = kBaud;
        outcome["clears"] = clears;
        outcome["tables_cleared"] = s.tablesCleared;
        outcome["clear_ms_max"] = clearMsMax;
        return outcome;
    }

    void startStallWatch()
    {
        m_stealAtStart = stealMs();
        m_heartbeat.start();
    }

    // The longest gap, when in the scenario it ended, and how noisy the machine was meanwhile.
    QJsonObject stopStallWatch()
    {
        const double stall = m_heartbeat.stop();
        return { { "gui_stall_ms_max", stall },
            { "longest_gap_ended_at_ms", m_heartbeat.longestGapEndMs() },
            { "gaps_over_target", m_heartbeat.gapsOver(kStallTargetMs) },
            { "machine_steal_ms", stealMs() - m_stealAtStart } };
    }

    // The same heartbeat with nothing linked: what this machine alone does to a 5 ms timer.
    QJsonObject baselineStall(double seconds)
    {
        startStallWatch();
        m_waiter.sleep(int(seconds * 1000));
        QJsonObject figures = stopStallWatch();
        figures["seconds"] = seconds;
        return figures;
    }

    const Options &m_options;
    BenchDatabase m_database;
    // After the database: a server still held when the bench ends goes on before it is ended.
    ProcessPause m_pause;
    Waiter m_waiter;
    Heartbeat m_heartbeat;
    double m_stealAtStart = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // The window's figure needs a GUI application, the link's figures none.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--window")
            return runWindowBench(argc, argv);
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures Pirolan's link."));
    parser.addHelpOption();
    const QCommandLineOption baud("baud", "Line rate (115200).", "N", "115200");
    const QCommandLineOption seconds("seconds", "Length of each paced run (60).", "S", "60");
    const QCommandLineOption quick("quick", "A few seconds per run, for a smoke test.");
    const QCommandLineOption db("db",
        "sqlite, postgresql, sqlserver (the TDS stand-in of the tests, through FreeTDS) or "
        "babelfish (a T-SQL engine of the bench's own, through FreeTDS) (sqlite).",
        "DB", "sqlite");
    const QCommandLineOption dsn("dsn", "ODBC data source of the PostgreSQL server.", "NAME");
    const QCommandLineOption user("user", "Login for --dsn.", "U");
    const QCommandLineOption passwordFile("password-file", "File holding the password.", "F");
    const QCommandLineOption json("json", "Print the figures as JSON.");
    const QCommandLineOption window("window",
        "Instead of the usual runs: the GUI thread's share of a core with the window linked "
        "at full line rate (--baud, 256000 by default), the trend closed and then open "
        "(--seconds each, 20 by default; the trend's --span in minutes, 60 by default).");
    const QCommandLineOption hang("hang",
        "Instead of the usual runs: the paced run with both on without and with the outbox, "
        "then a stream during which the database hangs for S seconds (PostgreSQL and the "
        "T-SQL engine: every process of the server on this machine stopped with SIGSTOP; the "
        "stand-in: its process; SQLite: its write lock held); with --outage, after the outage.",
        "S");
    const QCommandLineOption stateDir("state-dir",
        "Folder in which each run's outbox folder is made; on a disk, not tmpfs (a folder "
        "beside this program, in the build directory).",
        "DIR");
    const QCommandLineOption outage("outage",
        "Instead of the usual runs: the paced run with both on without and with the outbox, "
        "then a stream during which the database is away for S seconds (PostgreSQL: through "
        "the script in PIROLAN_PG_CONTROL).",
        "S");
    parser.addOptions({ baud, seconds, quick, db, dsn, user, passwordFile, json, window, outage,
        hang, stateDir });
    parser.process(app);

    Options options;
    options.baud = parser.value(baud).toInt();
    options.quick = parser.isSet(quick);
    options.seconds
        = options.quick && !parser.isSet(seconds) ? 3 : parser.value(seconds).toDouble();
    options.db = parser.value(db);
    options.dsn = parser.value(dsn);
    options.user = parser.value(user);
    options.json = parser.isSet(json);
    options.outage = parser.isSet(outage) ? parser.value(outage).toDouble() : 0;
    options.hang = parser.isSet(hang) ? parser.value(hang).toDouble() : 0;
    options.stateParent = parser.isSet(stateDir)
        ? QDir(parser.value(stateDir)).absolutePath()
        : QCoreApplication::applicationDirPath() + QStringLiteral("/state");
    if (parser.isSet(passwordFile)) {
        QFile file(parser.value(passwordFile));
        if (file.open(QIODevice::ReadOnly))
            options.password = QString::fromUtf8(file.readAll()).trimmed();
    }
    if (options.baud <= 0 || options.seconds <= 0) {
        std::fprintf(stderr, "--baud and --seconds must be positive\n");
        return 2;
    }
    if (!QStringList { "sqlite", "postgresql", "sqlserver", "babelfish" }.contains(options.db)) {
        std::fprintf(stderr, "--db must be sqlite, postgresql, sqlserver or babelfish\n");
        return 2;
    }
    if (options.db == QLatin1String("postgresql") && options.dsn.isEmpty()) {
        std::fprintf(stderr, "--db postgresql needs --dsn, --user and --password-file\n");
        return 2;
    }
    if (parser.isSet(outage) && options.outage <= 0) {
        std::fprintf(stderr, "--outage must be positive\n");
        return 2;
    }
    if (parser.isSet(hang) && options.hang <= 0) {
        std::fprintf(stderr, "--hang must be positive\n");
        return 2;
    }
    if (options.outage > 0 && options.db == QLatin1String("postgresql")
        && qEnvironmentVariableIsEmpty("PIROLAN_PG_CONTROL")) {
        std::fprintf(stderr,
            "--outage with --db postgresql needs PIROLAN_PG_CONTROL, a script that stops and "
            "starts the server (scripts/bench sets it)\n");
        return 2;
    }

    QJsonObject report;
    {
        Bench bench(options);
        report = bench.run();
    }
    if (options.json)
        std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Indented).constData());
    else if (report.contains("outbox_cost"))
        printOutboxRuns(report);
    else
        printTable(report);
    return 0;
}
