// SPDX-License-Identifier: MIT
// pirolan-chaos: runs the real pirolan-logger on a simulated meter into a real database while
// faults drawn from a seed come at random moments (kill -9, the database stopped or hung, a
// refused value, the meter unplugged, the outbox's disk full, a power cut), then checks that
// every reading that had to arrive is stored once, in order, and nothing else.
#include "chaosreport.h"
#include "chaosrun.h"
#include "postgresdatabase.h"

#include <terminationsignal.h>

#include <terminationsignal.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The same codes the help text promises.
enum ExitCode { kKept = 0, kViolated = 1, kBadArguments = 2, kNotRun = 3 };

// Returns kBadArguments, so a check can end main with a single return.
int badArgument(const QString &text)
{
    std::fprintf(stderr, "pirolan-chaos: %s\n", qPrintable(text));
    return kBadArguments;
}

// "90", "90s", "30m", "1h": seconds; 0 when it is none of them.
qint64 parseSeconds(QString text)
{
    // "30m": unit 60, chopped to "30", gives 1800. "90s" and "90" give 90. "1.5m", "0", "-5" and
    // "" give 0.
    qint64 unit = 1;
    if (text.endsWith(QLatin1Char('h')))
        unit = 3600;
    else if (text.endsWith(QLatin1Char('m')))
        unit = 60;
    if (text.endsWith(QLatin1Char('h')) || text.endsWith(QLatin1Char('m'))
        || text.endsWith(QLatin1Char('s')))
        text.chop(1);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? value * unit : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pirolan-chaos"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs pirolan-logger on a simulated meter into a database while faults drawn from a "
        "seed come, then checks what was stored. Exit code 0: every promise kept; 1: a "
        "violation; 2: bad arguments; 3: the run could not be made.\n"
        "PostgreSQL needs the cluster scripts/chaos starts (PIROLAN_PG_*); PIROLAN_LAZYFS names "
        "LazyFS for power cuts; a full disk needs root."));
    parser.addHelpOption();
    const QCommandLineOption db(
        "db", "sqlite, postgresql, sqlserver (the stand-in) or babelfish (the T-SQL engine).", "NAME", "sqlite");
    const QCommandLineOption seed("seed", "The plan's seed; a random one when not given.", "N");
    const QCommandLineOption duration(
        "seconds", "How long lines are sent: 90, 90s, 30m, 1h (30).", "TIME", "30");
    const QCommandLineOption rate("rate", "Lines a second (20).", "N", "20");
    const QCommandLineOption noDelete("no-delete", "Without Delete Cir.");
    const QCommandLineOption logger("logger", "The logger to run.", "PROGRAM", PIROLAN_LOGGER);
    const QCommandLineOption keep("keep", "Keep the run's folder even when all is well.");
    parser.addOptions({ db, seed, duration, rate, noDelete, logger, keep });
    parser.process(app);

    ChaosOptions options;
    options.database = parser.value(db);
    if (!QStringList { "sqlite", "postgresql", "sqlserver", "babelfish" }.contains(options.database))
        return badArgument(QStringLiteral("--db: sqlite, postgresql, sqlserver or babelfish"));
    bool ok = true;
    // When no seed is given, ok stays true. The random seed is printed below, so the run can be
    // made again with --seed.
    options.seed = parser.isSet(seed) ? parser.value(seed).toULongLong(&ok)
                                      : QRandomGenerator::system()->generate();
    if (!ok)
        return badArgument(QStringLiteral("--seed: a number"));
    // A duration that cannot be read parses to 0 and fails the check below with the same message
    // as one that is too short.
    options.durationMs = parseSeconds(parser.value(duration)) * 1000;
    if (options.durationMs < 5000)
        return badArgument(QStringLiteral("--seconds: 5 or more"));
    // toInt gives 0 for text that is not a number, which the range check rejects.
    options.linesPerSecond = parser.value(rate).toInt();
    // At least two lines a second: a port open for a second then sees a line after its first.
    if (options.linesPerSecond < 2 || options.linesPerSecond > 200)
        return badArgument(QStringLiteral("--rate: 2 to 200"));
    options.deleteOldest = !parser.isSet(noDelete);
    options.logger = parser.value(logger);
    // Checked before anything is probed or made. A missing cluster means the run cannot be made
    // (3), not a bad argument.
    if (options.database == QLatin1String("postgresql")) {
        if (const QString missing = PostgresDatabase::missingEnvironment(); !missing.isEmpty()) {
            std::fprintf(stderr,
                "pirolan-chaos: PostgreSQL needs a cluster of the run's own (scripts/chaos starts "
                "one); not set: %s\n",
                qPrintable(missing));
            return kNotRun;
        }
    }

    ChaosCapabilities capabilities;
    QString noLazyFs, noTmpfs;
    // The reasons are kept so the summary can say why a fault kind cannot occur.
    capabilities.lazyFs = !StateFolder::lazyFsProgram(&noLazyFs).isEmpty();
    capabilities.tmpfs = StateFolder::canMountTmpfs(&noTmpfs);
    // The plan depends only on the seed, the duration and the capabilities. The same seed on a
    // machine that allows the same things draws the same faults.
    const ChaosPlan plan = drawPlan(options.seed, options.durationMs, capabilities);

    // Removed on exit unless setAutoRemove(false) is called below.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("pirolan-chaos-XXXXXX")));
    if (!folder.isValid()) {
        std::fprintf(stderr, "pirolan-chaos: no temporary folder\n");
        return kNotRun;
    }
    ChaosRun run(options, plan, folder.path());
    // Printed before setUp, so the seed is shown even when the run cannot be made.
    std::printf("pirolan-chaos: seed %llu, %s, %lld s at %d lines/s, Delete Cir %s, state folder "
                "on %s\n",
        static_cast<unsigned long long>(options.seed), qPrintable(run.title()),
        options.durationMs / 1000, options.linesPerSecond, options.deleteOldest ? "on" : "off",
        qPrintable(layerName(plan.layer)));
    if (!capabilities.lazyFs)
        std::printf("  no power cuts: %s\n", qPrintable(noLazyFs));
    else if (plan.layer != StateLayer::LazyFs)
        std::printf("  no power cuts this run: the seed put the state folder on a tmpfs\n");
    if (!capabilities.tmpfs)
        std::printf("  no full disk: %s\n", qPrintable(noTmpfs));
    else if (plan.layer != StateLayer::Tmpfs)
        std::printf("  no full disk this run: LazyFS reports no full disk beneath it\n");
    // Flushed so the summary appears before the run's long wait even when standard output is a
    // pipe.
    std::fflush(stdout);

    if (const QString failure = run.setUp(); !failure.isEmpty()) {
        std::fprintf(stderr, "pirolan-chaos: %s (run folder: %s)\n", qPrintable(failure),
            qPrintable(folder.path()));
        // The folder is kept so whatever setUp left in it can be looked at.
        folder.setAutoRemove(false);
        return kNotRun;
    }
    // Queued: quit is delivered by the event loop, so a finished emitted before exec starts still
    // ends it.
    QObject::connect(
        &run, &ChaosRun::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Ctrl+C ends the run with every fault undone: no server is left stopped, nothing mounted.
    onTerminationSignal(&run, [&run] { run.abandon(QStringLiteral("interrupted")); });
    run.start();
    app.exec();

    // A run that could not be made takes precedence and prints no report. Otherwise a non-empty
    // result from printReport counts as a violation.
    int exitCode = kKept;
    if (!run.harnessFailure().isEmpty()) {
        std::printf("  the run could not be made: %s\n", qPrintable(run.harnessFailure()));
        exitCode = kNotRun;
    } else if (!printReport(run, plan).isEmpty()) {
        exitCode = kViolated;
    } else {
        std::printf("  every promise kept\n");
    }
    // Any exit other than 0, or --keep, leaves the folder in place and prints its path.
    if (exitCode != kKept || parser.isSet(keep)) {
        folder.setAutoRemove(false);
        std::printf("  run folder: %s (faults.log, logger.log)\n", qPrintable(folder.path()));
    }
    std::fflush(stdout);
    return exitCode;
}
