// SPDX-License-Identifier: MIT
#include "benchreport.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <cstdio>

namespace {

// How long statements waited to be durable in the outbox, as a line's worth of text.
QString durableText(const QJsonObject &durable)
{
    // A negative expected count means the number of statements that should have become durable is
    // unknown, so the " of N" part is left out: expected 2000 with 1998 recorded gives "1998 of
    // 2000 statements, …", while -1 gives "1998 statements, …".
    const qint64 expected = qint64(durable["expected"].toDouble());
    return QStringLiteral("%1%2 statements, p50 %3 ms, p99 %4 ms, max %5 ms")
        .arg(qint64(durable["statements"].toDouble()))
        .arg(expected < 0 ? QString() : QStringLiteral(" of %1").arg(expected))
        .arg(durable["p50_ms"].toDouble(), 0, 'f', 1)
        .arg(durable["p99_ms"].toDouble(), 0, 'f', 1)
        .arg(durable["max_ms"].toDouble(), 0, 'f', 1);
}

// Prints a pass/fail line for each goal of the usual runs. It relies on the order in which
// Bench::run appends its runs.
void printTargets(const QJsonObject &report)
{
    std::printf("\nTargets:\n");
    // One entry per stall scenario. QJsonObject walks its keys in sorted order, so the lines come
    // out as clear_table, login_no_answer, rate_changes.
    const QJsonObject stalls = report["gui_stall_ms_max"].toObject();
    for (auto it = stalls.constBegin(); it != stalls.constEnd(); ++it)
        std::printf("  gui_stall_ms_max %-16s %7.1f ms  <= %d ms  %s\n", qPrintable(it.key()),
            it.value().toDouble(), kStallTargetMs,
            it.value().toDouble() <= kStallTargetMs ? "met" : "MISSED");
    // A stall no larger than the baseline is the machine's own, so the baseline is printed beside
    // the targets for comparison.
    std::printf("  (the same timer with nothing linked: %.1f ms; a stall no larger than that is "
                "the machine's, not the link's)\n",
        report["baseline_stall"].toObject()["gui_stall_ms_max"].toDouble());
    const QJsonArray runs = report["runs"].toArray();
    // Index 0 is the "paced, both on" run, which is always appended first.
    const QJsonObject both = runs.at(0).toObject();
    // The lost, merged and p99 goal only applies to a 256000 baud run, so at other rates this line
    // is not printed.
    if (report["baud"].toInt() == 256000) {
        // All three must hold: no lost lines, no merged lines, and a commit p99 of at most 400 ms.
        const bool met = both["lines_lost"].toInt() == 0 && both["lines_merged"].toInt() == 0
            && both["commit_ms_p99"].toDouble() <= 400;
        std::printf("  256000 baud, both on: lost %d, merged %d, p99 %.1f ms  (0, 0, <= 400 ms)  "
                    "%s\n",
            both["lines_lost"].toInt(), both["lines_merged"].toInt(),
            both["commit_ms_p99"].toDouble(), met ? "met" : "MISSED");
    }
    // Index 2 is the "one line a second" run, the third one appended whatever the database.
    const double slowP99 = runs.at(2).toObject()["commit_ms_p99"].toDouble();
    std::printf("  one line a second: p99 %.1f ms  (<= 110 ms)  %s\n", slowP99,
        slowP99 <= 110 ? "met" : "MISSED");
    // The idle figure is a percentage of one core, so the 0.1 goal means a thousandth of a core.
    const double idle = report["idle_cpu_percent"].toDouble();
    std::printf("  idle while linked: %.3f %% of a core  (< 0.1 %%)  %s\n", idle,
        idle < 0.1 ? "met" : "MISSED");
}

// Prints one row per run, plus indented lines for its problems, its durable figures and its round
// trips when these are present.
void printRuns(const QJsonArray &runs)
{
    std::printf("%-22s %-10s %6s %5s %5s %7s %9s %7s %5s %6s %8s %8s %8s %8s %8s\n", "run", "db",
        "baud", "save", "del", "sent", "lines/s", "limit", "lost", "merged", "p50 ms", "p99 ms",
        "max ms", "backlog", "lag ms");
    for (const QJsonValue &value : runs) {
        const QJsonObject run = value.toObject();
        // Counts are read as doubles and cast to qint64, so "%lld" gets a 64-bit value, including
        // counts too large for an int.
        std::printf("%-22s %-10s %6d %5s %5s %7lld %9.1f %7.1f %5lld %6lld %8.1f %8.1f %8.1f %8lld "
                    "%8.1f\n",
            qPrintable(run["name"].toString()), qPrintable(run["db"].toString()),
            run["baud"].toInt(), run["save_sql"].toBool() ? "on" : "off",
            run["delete_cir"].toBool() ? "on" : "off", qint64(run["lines_sent"].toDouble()),
            run["lines_per_second"].toDouble(), run["physical_lines_per_second"].toDouble(),
            qint64(run["lines_lost"].toDouble()), qint64(run["lines_merged"].toDouble()),
            run["commit_ms_p50"].toDouble(), run["commit_ms_p99"].toDouble(),
            run["commit_ms_max"].toDouble(), qint64(run["reader_backlog_bytes"].toDouble()),
            run["writer_lag_ms"].toDouble());
        for (const QJsonValue &problem : run["problems"].toArray())
            std::printf("    problem: %s\n", qPrintable(problem.toString()));
        // Only outbox runs carry "durable", so runs without an outbox print no durable line.
        if (run.contains("durable"))
            std::printf("    durable in the outbox, step to disk: %s\n",
                qPrintable(durableText(run["durable"].toObject())));
        // Null when the database reports no round-trip count or nothing was committed, so such
        // runs skip the line instead of printing a ratio.
        if (!run["round_trips_per_reading"].isNull())
            std::printf("    round trips to the server per reading: %.3f\n",
                run["round_trips_per_reading"].toDouble());
    }
}

} // namespace

// The report for the usual runs, in this order: in-memory framing, paced runs, the optional burst,
// idle and memory, main-thread stalls, then the targets.
void printTable(const QJsonObject &report)
{
    const QJsonObject framing = report["framing"].toObject();
    std::printf("Framing and splitting in memory: %.0f lines/s, %.1f MB/s (%lld lines)\n\n",
        framing["lines_per_second"].toDouble(), framing["mb_per_second"].toDouble(),
        qint64(framing["lines"].toDouble()));
    printRuns(report["runs"].toArray());
    // The burst only exists for the two TDS databases, so other databases print nothing here.
    if (report.contains("burst")) {
        const QJsonObject burst = report["burst"].toObject();
        std::printf("\nBurst of %lld readings at once, both on: %lld stored in %.0f ms, %.0f "
                    "rows/s, %lld round trips (%.3f per reading), %lld failures\n",
            qint64(burst["lines"].toDouble()), qint64(burst["rows_stored"].toDouble()),
            burst["ms"].toDouble(), burst["rows_per_second"].toDouble(),
            qint64(burst["round_trips"].toDouble()), burst["round_trips_per_reading"].toDouble(),
            qint64(burst["failures_logged"].toDouble()));
        for (const QJsonValue &problem : burst["problems"].toArray())
            std::printf("    problem: %s\n", qPrintable(problem.toString()));
    }
    // The pause constant is part of every latency measured with Save SQL on, so it is printed to
    // show how much of the latency is deliberate.
    std::printf(
        "(latency: carriage return written -> readingsCommitted of its row received on the main "
        "thread with Save SQL on, -> valuesShown received there with it off; it includes the "
        "deliberate %d ms pause before the store)\n",
        ReceivePipeline::kPauseMs);
    const QJsonObject idle = report["idle"].toObject();
    std::printf("\nIdle, linked, no traffic: %.3f %% of one core over %.0f s\n",
        idle["idle_cpu_percent"].toDouble(), idle["idle_seconds"].toDouble());
    std::printf("Resident memory over 100,000 lines: %lld kB -> %lld kB (%+.0f kB)\n",
        qint64(idle["rss_before_kb"].toDouble()), qint64(idle["rss_after_kb"].toDouble()),
        idle["rss_growth_kb_per_100k_lines"].toDouble());
    // Shows how much memory grew between the first and second 100,000-line floods. Little growth
    // here points to the allocator keeping its high-water mark, and renewed growth points to a
    // leak.
    std::printf("  after another 100,000 lines: %lld kB (%+lld kB)\n",
        qint64(idle["rss_after_second_100k_kb"].toDouble()),
        qint64(idle["rss_after_second_100k_kb"].toDouble() - idle["rss_after_kb"].toDouble()));

    // Each value is that thread's share of one core while idle. Threads sharing a name were
    // already added together, and the keys print sorted by name.
    const QJsonObject threads = idle["idle_cpu_percent_by_thread"].toObject();
    std::printf("  by thread:");
    for (auto it = threads.constBegin(); it != threads.constEnd(); ++it)
        std::printf(" %s %.3f %%", qPrintable(it.key()), it.value().toDouble());
    std::printf("\n");

    const QJsonObject stalls = report["stalls"].toObject();
    std::printf("\nMain-thread stalls (longest gap between ticks of a %d ms timer; at: when it "
                "ended; over: gaps over %d ms; steal: processor time the hypervisor took "
                "meanwhile):\n",
        Heartbeat::kPeriodMs, kStallTargetMs);
    // Formats the four stall figures that every stall scenario and the baseline share, so all four
    // lines read alike.
    const auto watch = [](const QJsonObject &figures) {
        return QStringLiteral("gui_stall_ms_max %1 ms (at %2 ms, over %3, steal %4 ms)")
            .arg(figures["gui_stall_ms_max"].toDouble(), 0, 'f', 1)
            .arg(figures["longest_gap_ended_at_ms"].toDouble(), 0, 'f', 0)
            .arg(figures["gaps_over_target"].toInt())
            .arg(figures["machine_steal_ms"].toDouble(), 0, 'f', 0);
    };
    // Scenario (a) has extra figures on the login. Stop is timed on the main thread, and "idle at
    // once" checks that the state changed without waiting.
    const QJsonObject login = stalls["login_no_answer"].toObject();
    std::printf("  (a) login to a server that never answers, Stop after 2 s: %s; still "
                "connecting at 2 s: %s, server connections %lld, Stop took %.2f ms, idle at "
                "once: %s, shutdown after hang-up %.0f ms\n",
        qPrintable(watch(login)), login["connecting_after_2s"].toBool() ? "yes" : "no",
        qint64(login["server_connections"].toDouble()), login["stop_ms"].toDouble(),
        login["idle_right_after_stop"].toBool() ? "yes" : "no", login["shutdown_ms"].toDouble());
    const QJsonObject rates = stalls["rate_changes"].toObject();
    std::printf("  (b) rate changed every second, %d baud stream: %s; changes %d, applied %d, "
                "sent %lld, lost %lld, merged %lld, failures %lld\n",
        rates["baud"].toInt(), qPrintable(watch(rates)), rates["rate_changes"].toInt(),
        rates["rates_applied"].toInt(), qint64(rates["lines_sent"].toDouble()),
        qint64(rates["lines_lost"].toDouble()), qint64(rates["lines_merged"].toDouble()),
        qint64(rates["failures_logged"].toDouble()));
    const QJsonObject clear = stalls["clear_table"].toObject();
    std::printf("  (c) table cleared every 2 s, %d baud stream: %s; clears %d, done %d, longest "
                "clear %.1f ms, sent %lld, lost %lld, merged %lld, failures %lld\n",
        clear["baud"].toInt(), qPrintable(watch(clear)), clear["clears"].toInt(),
        clear["tables_cleared"].toInt(), clear["clear_ms_max"].toDouble(),
        qint64(clear["lines_sent"].toDouble()), qint64(clear["lines_lost"].toDouble()),
        qint64(clear["lines_merged"].toDouble()), qint64(clear["failures_logged"].toDouble()));
    // The same timer run with nothing linked, printed last so the scenarios can be judged against
    // it.
    const QJsonObject baseline = report["baseline_stall"].toObject();
    std::printf("  baseline, nothing linked, %.0f s: %s\n", baseline["seconds"].toDouble(),
        qPrintable(watch(baseline)));
    // Only the two streaming scenarios record problems; the login and baseline objects have no
    // "problems" key.
    for (const char *name : { "rate_changes", "clear_table" })
        for (const QJsonValue &problem :
            stalls[QLatin1String(name)].toObject()["problems"].toArray())
            std::printf("    problem (%s): %s\n", name, qPrintable(problem.toString()));
    // Targets come last, after every figure they judge has been printed.
    printTargets(report);
}

namespace {

// A figure that may be missing (a step that never happened), in ms.
QString msText(const QJsonValue &value)
{
    // A step that never happened is stored as null rather than a number, so it prints "never"
    // instead of "0 ms".
    return value.isDouble() ? QStringLiteral("%1 ms").arg(value.toDouble(), 0, 'f', 0)
                            : QStringLiteral("never");
}

// A figure against its ceiling: "met", "MISSED", or "not measured" when it never happened.
const char *verdict(const QJsonValue &value, double most)
{
    // An absent figure gets its own verdict, so a step that never happened is not passed as met.
    if (!value.isDouble())
        return "not measured";
    // The ceiling is inclusive: a value equal to it counts as met.
    return value.toDouble() <= most ? "met" : "MISSED";
}

// Only what the three outbox runs share: the outage and the hang differ in how the database
// is disrupted, and in what the operator is told.
void printDisruption(const QJsonObject &o)
{
    // The kind and the database choose the wording. Any database other than sqlite or sqlserver
    // takes the last branch of each ternary.
    const QString db = o["db"].toString();
    const bool hang = o["kind"].toString() == QLatin1String("hang");
    const char *how = hang
        ? (db == QLatin1String("sqlite")            ? "its write lock held by another connection"
                : db == QLatin1String("sqlserver") ? "the stand-in's process stopped"
                                                   : "every process of the server stopped")
        : (db == QLatin1String("sqlite")            ? "its file moved away and back"
                : db == QLatin1String("sqlserver") ? "the stand-in killed and started again"
                                                   : "the server stopped and started again");
    // Reads a count as a double and casts it to qint64 for "%lld"; a missing key reads as 0.
    const auto n = [&o](const char *key) { return qint64(o[QLatin1String(key)].toDouble()); };
    std::printf("\nThe database %s for %.0f s (%s), %d baud, both on, with the outbox:\n",
        hang ? "hung" : "away", o["outage_seconds"].toDouble(), how, o["baud"].toInt());
    std::printf("  sent %lld lines in %.1f s (%lld while the database was %s); committed "
                "%lld, lost %lld, committed twice %lld, merged %lld\n",
        n("lines_sent"), o["stream_seconds"].toDouble(), n("lines_sent_while_away"),
        hang ? "hung" : "away", n("readings_committed"), n("readings_lost"),
        n("readings_committed_twice"), n("lines_merged"));
    std::printf("  table: %lld rows of readings, %lld duplicate rows, %lld readings missing; "
                "window rows deleted minus readings: %lld\n",
        n("table_reading_rows"), n("table_duplicate_rows"), n("table_readings_missing"),
        n("window_rows_deleted_minus_readings"));
    std::printf("  durable in the outbox, step to disk: while %s %s; whole stream %s\n",
        hang ? "hung" : "away", qPrintable(durableText(o["durable_while_away"].toObject())),
        qPrintable(durableText(o["durable"].toObject())));
    // Only the first back-in-touch line is printed in full; the count shows whether there were
    // more.
    const QJsonArray restored = o["restored_lines"].toArray();
    std::printf("  %s noticed after %s; failure notices %lld; back-in-touch lines %lld%s%s\n",
        hang ? "hang" : "outage", qPrintable(msText(o["outage_noticed_ms"])), n("failure_notices"),
        qint64(restored.size()), restored.isEmpty() ? "" : ": ",
        restored.isEmpty() ? "" : qPrintable(restored.first().toString()));
    // These are the link's own backlog reports, which can read low while the storage thread is
    // held in a statement.
    std::printf("  outbox, as the link reported it: at most %lld statements waiting, %lld at the "
                "end\n",
        n("backlog_peak"), n("backlog_at_end"));
    // A hang has no return step of its own and no return target, so its branch prints only plain
    // times.
    if (hang) {
        std::printf("  holding it took %s; from its going on: first commit %s, every reading "
                    "sent before it committed %s, empty outbox %s\n",
            qPrintable(msText(o["taking_away_ms"])),
            qPrintable(msText(o["return_to_first_commit_ms"])),
            qPrintable(msText(o["return_to_caught_up_ms"])),
            qPrintable(msText(o["return_to_empty_ms"])));
        // A null caught-up time means some reading sent before the database went on was missing
        // from the commits when the wait ended.
        if (!o["return_to_caught_up_ms"].isDouble())
            std::printf("  DELIVERY DID NOT RESUME: readings sent before the database went on "
                        "were not committed within the bench's wait (180 s)\n");
    } else {
        // The target is kept in ms and divided by 1000 for printing: 2000 ms prints as "<= 2 s".
        std::printf("  taking it away took %s, bringing it back %s; from its being back: first "
                    "commit %s (target <= %.0f s: %s), empty outbox %s (target <= %.0f s: %s), "
                    "every reading sent before it committed %s\n",
            qPrintable(msText(o["taking_away_ms"])), qPrintable(msText(o["return_ms"])),
            qPrintable(msText(o["return_to_first_commit_ms"])), kReturnTargetMs / 1000,
            verdict(o["return_to_first_commit_ms"], kReturnTargetMs),
            qPrintable(msText(o["return_to_empty_ms"])), kReturnTargetMs / 1000,
            verdict(o["return_to_empty_ms"], kReturnTargetMs),
            qPrintable(msText(o["return_to_caught_up_ms"])));
    }
    // Present only when an empty outbox was seen, so runs that never drained skip the drain rates.
    if (o.contains("drain_rows_per_second"))
        std::printf("  readings committed from then to the empty outbox: %lld, %.0f rows/s "
                    "(%.0f rows/s from the first commit on) while live readings kept coming at "
                    "%.0f lines/s\n",
            n("readings_committed_return_to_empty"), o["drain_rows_per_second"].toDouble(),
            o["drain_rows_per_second_once_delivering"].toDouble(),
            physicalLinesPerSecond(o["baud"].toInt()));
    for (const QJsonValue &problem : o["problems"].toArray())
        std::printf("    problem: %s\n", qPrintable(problem.toString()));
    // Event times are counted from the moment the database was taken away, and the return time is
    // printed for reference.
    std::printf("  the event log, ms from the database's %s (%.0f ms: back):\n",
        hang ? "hang" : "going away", o["back_after_ms"].toDouble());
    for (const QJsonValue &line : o["events"].toArray())
        std::printf("    %s\n", qPrintable(line.toString()));
}

// Pass/fail lines for one disruption. Counts must match exactly, ceilings are checked through
// verdict, and the outage-only checks are skipped for a hang.
void printDisruptionTargets(const QJsonObject &o)
{
    const bool hang = o["kind"].toString() == QLatin1String("hang");
    const auto n = [&o](const char *key) { return qint64(o[QLatin1String(key)].toDouble()); };
    // An exact match with the wanted count, in the same column layout as the outbox targets.
    const auto count = [](const QString &what, qint64 value, qint64 wanted) {
        std::printf("  %-44s %8lld  (%lld)  %s\n", qPrintable(what), value, wanted,
            value == wanted ? "met" : "MISSED");
    };
    // Shows a missing value as "never", which verdict then reports as not measured.
    const auto ceiling = [](const QString &what, const QJsonValue &value, double most) {
        std::printf("  %-44s %8s  (<= %.0f)  %s\n", qPrintable(what),
            value.isDouble() ? qPrintable(QString::number(value.toDouble(), 'f', 1)) : "never",
            most, verdict(value, most));
    };
    // The prefix separates the outage lines from the hang lines when both runs are reported.
    const QString when = hang ? QStringLiteral("hang") : QStringLiteral("outage");
    count(when + QStringLiteral(": readings lost"), n("readings_lost"), 0);
    count(when + QStringLiteral(": duplicate rows"), n("table_duplicate_rows"), 0);
    count(when + QStringLiteral(": readings committed twice"), n("readings_committed_twice"), 0);
    // One fewer is a lone delete in doubt, left undone on purpose; one more deletes a reading.
    ceiling(when + QStringLiteral(": rows deleted beyond one a reading"),
        o["window_rows_deleted_minus_readings"], 0);
    const QJsonObject durable = o["durable"].toObject();
    // Expected is two statements per reading sent. A statement the outbox could not take at once
    // has no recorded wait, so the count falls short and this line reads MISSED.
    count(when + QStringLiteral(": durable statements, wait known"),
        qint64(durable["statements"].toDouble()), qint64(durable["expected"].toDouble()));
    // Only statements whose pipeline step fell while the database was away or hung count here.
    ceiling(when + QStringLiteral(": durable p99 ms while ") + (hang ? "hung" : "away"),
        o["durable_while_away"].toObject()["p99_ms"], kDurableTargetMs);
    if (hang) {
        // Delivered at all, within the bench's wait: how soon has no target.
        const bool resumed = o["return_to_caught_up_ms"].isDouble();
        std::printf("  %-44s %8s  (yes)  %s\n", "hang: delivery resumed after going on",
            resumed ? "yes" : "no", resumed ? "met" : "MISSED");
        // Returning early skips the failure-notice, back-in-touch and return-time checks, which
        // only hold for an outage.
        return;
    }
    // An outage should tell the operator exactly once that it failed, and exactly once that
    // contact is back.
    count(QStringLiteral("outage: failure notices"), n("failure_notices"), 1);
    count(QStringLiteral("outage: back-in-touch lines"), o["restored_lines"].toArray().size(), 1);
    ceiling(QStringLiteral("outage: back -> first commit, ms"), o["return_to_first_commit_ms"],
        kReturnTargetMs);
    ceiling(QStringLiteral("outage: back -> outbox empty, ms"), o["return_to_empty_ms"],
        kReturnTargetMs);
}

} // namespace

// The outbox runs: the paced run without and with it, then the outage and the hang asked for.
void printOutboxRuns(const QJsonObject &report)
{
    // On tmpfs or ramfs an fsync does not reach a disk, so the durable times there say nothing of
    // a disk.
    const bool inMemory = report["state_in_memory"].toBool();
    std::printf("Outbox folders under %s, on %s%s\n\n",
        qPrintable(report["state_folder"].toString()),
        qPrintable(report["state_filesystem"].toString()),
        inMemory ? " (IN MEMORY: what an fsync costs on a disk is not measured)" : " (a disk)");
    const QJsonObject cost = report["outbox_cost"].toObject();
    const QJsonArray runs = cost["runs"].toArray();
    // Both runs use the same length, so the first run's seconds stand for both.
    std::printf("The outbox on the live path: the paced run with both on, without it and with "
                "it, %.0f s each\n",
        runs.at(0).toObject()["seconds"].toDouble());
    printRuns(runs);
    // Null when the p99 without the outbox was 0. It then prints as 0.00, and the check below
    // treats it as missed.
    const QJsonValue ratio = cost["p99_ratio"];
    std::printf("  p99 without the outbox %.1f ms, with it %.1f ms: ratio %.2f\n",
        cost["commit_ms_p99_without"].toDouble(), cost["commit_ms_p99_with"].toDouble(),
        ratio.toDouble());
    for (const char *name : { "outage", "hang" })
        if (report.contains(QLatin1String(name)))
            printDisruption(report[QLatin1String(name)].toObject());

    std::printf("\nTargets:\n");
    // Passes only when the outbox folder is on a disk.
    std::printf("  %-44s %8s  (a disk)  %s\n", "outbox folder's file system",
        qPrintable(report["state_filesystem"].toString()), inMemory ? "MISSED" : "met");
    // Requires a real ratio no larger than the cost target, 1.2 times the p99 without the outbox.
    std::printf("  %-44s %8.2f  (<= %.1f)  %s\n", "p99 with / without outbox", ratio.toDouble(),
        kOutboxCostTarget,
        ratio.isDouble() && ratio.toDouble() <= kOutboxCostTarget ? "met" : "MISSED");
    // Index 1 is the run with the outbox, the second element of outbox_cost's runs.
    const QJsonObject durable = runs.at(1).toObject()["durable"].toObject();
    const qint64 durableCount = qint64(durable["statements"].toDouble());
    const qint64 durableExpected = qint64(durable["expected"].toDouble());
    std::printf("  %-44s %8lld  (%lld)  %s\n", "paced run: durable statements, wait known",
        durableCount, durableExpected, durableCount == durableExpected ? "met" : "MISSED");
    std::printf("  %-44s %8.1f  (<= %.0f)  %s\n", "paced run: durable p99 ms",
        durable["p99_ms"].toDouble(), kDurableTargetMs,
        verdict(durable["p99_ms"], kDurableTargetMs));
    // Each disruption's targets follow the shared ones, in the same outage-then-hang order as the
    // details above.
    for (const char *name : { "outage", "hang" })
        if (report.contains(QLatin1String(name)))
            printDisruptionTargets(report[QLatin1String(name)].toObject());
}
