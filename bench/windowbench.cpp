// SPDX-License-Identifier: MIT
#include "windowbench.h"

#include "benchprobes.h"
#include "pacedwriter.h"

#include <linkcontroller.h>
#include <tmainform.h>
#include <trendring.h>
#include <trendwindow.h>

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

double guiThreadCpuSeconds()
{
    // CLOCK_THREAD_CPUTIME_ID counts only the calling thread, so called from the GUI thread this
    // is that thread's own CPU time; a failed call leaves the zeroed value.
    timespec used = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// Runs the GUI thread's events until done() or the time is up.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Each pass runs a nested event loop that quits after 20 ms, so done() is checked about fifty
    // times a second while events, timers and repaints still run.
    while (!done() && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// One stretch of the meter sending at full rate while the window shows it.
QJsonObject measure(TMainForm &form, PacedWriter &writer, int baud, double seconds)
{
    // Atomic because the sender thread sets it while the GUI thread polls it.
    std::atomic<bool> finished = false;
    qint64 sent = 0;
    // The trend window may not exist yet; repaints are taken as a difference across the stretch.
    const int repaintsBefore = form.trendWindow() ? form.trendWindow()->repaintCount() : 0;
    const double guiBefore = guiThreadCpuSeconds();
    const double processBefore = cpuSeconds();
    const auto start = BenchClock::now();
    // sentAt keeps growing across both stretches, so only this stretch's share is counted.
    const qint64 sentBefore = writer.sentAt.size();
    std::thread sender([&] {
        writer.run(baud, seconds);
        finished = true;
    });
    // The deadline leaves 30 s beyond the stretch for a writer held back by a slow reader.
    spinUntil([&finished] { return finished.load(); }, int(seconds * 1000) + 30000);
    sender.join();
    sent = writer.sentAt.size() - sentBefore;
    // Rates use the wall time up to after the join, so 14600 lines over 20 s give 730 lines per
    // second.
    const double wall = msBetween(start, BenchClock::now()) / 1000.0;
    const int repaints
        = (form.trendWindow() ? form.trendWindow()->repaintCount() : 0) - repaintsBefore;
    QJsonObject figures;
    figures["trend_open"] = form.trendWindow() != nullptr && form.trendWindow()->isVisible();
    figures["lines_sent"] = sent;
    figures["lines_per_s"] = double(sent) / wall;
    // CPU seconds over wall seconds times 100 is a share of one core; the process figure can pass
    // 100 when several threads are busy.
    figures["gui_thread_cpu_percent"] = (guiThreadCpuSeconds() - guiBefore) / wall * 100.0;
    figures["process_cpu_percent"] = (cpuSeconds() - processBefore) / wall * 100.0;
    figures["trend_repaints_per_s"] = double(repaints) / wall;
    figures["trend_ring_kb"] = double(form.trendRing().memoryBytes()) / 1024.0;
    return figures;
}

void printFigures(const QJsonObject &figures)
{
    std::printf("%-12s %9.0f lines/s   GUI thread %5.1f %% of a core   process %5.1f %%   "
                "trend repaints %4.1f/s   ring %6.0f kB\n",
        figures["trend_open"].toBool() ? "trend open" : "trend closed",
        figures["lines_per_s"].toDouble(), figures["gui_thread_cpu_percent"].toDouble(),
        figures["process_cpu_percent"].toDouble(), figures["trend_repaints_per_s"].toDouble(),
        figures["trend_ring_kb"].toDouble());
}

} // namespace

int runWindowBench(int argc, char *argv[])
{
    // Without a screen the window draws into memory: the painting is still all done.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption window("window", "This figure: the window at full line rate.");
    const QCommandLineOption baud("baud", "Line rate (256000).", "N", "256000");
    const QCommandLineOption seconds("seconds", "Length of each stretch (20).", "S", "20");
    const QCommandLineOption span(
        "span", "The trend's span in minutes: 10, 60, 480 or 1440 (60).", "M", "60");
    const QCommandLineOption json("json", "Print the figures as JSON.");
    parser.addOptions({ window, baud, seconds, span, json });
    parser.process(app);
    const int rate = parser.value(baud).toInt();
    const double stretch = parser.value(seconds).toDouble();
    // Bad arguments exit with 2, a setup that fails with 1.
    if (rate <= 0 || stretch <= 0) {
        std::fprintf(stderr, "--baud and --seconds must be positive\n");
        return 2;
    }

    // The temporary directory holds the database and the state directory and is removed when the
    // bench returns.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.sqlite"));
    QProcess sqlite;
    // sqlite3 reads the schema from standard input and creates the database file the form saves
    // into.
    sqlite.setStandardInputFile(QStringLiteral(PIROLAN_SOURCE_DIR "/sql/sqlite.sql"));
    sqlite.start(QStringLiteral("sqlite3"), { file });
    if (!sqlite.waitForFinished(10000) || sqlite.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 could not create the bench's table\n");
        return 1;
    }
    PacedWriter writer;
    if (writer.devicePath().isEmpty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    StartOptions options;
    options.ports = { writer.devicePath() };
    options.server = file;
    options.save = true;
    options.baudRate = rate;
    options.stateDirectory = dir.filePath(QStringLiteral("state"));
    TMainForm form(options, [] { return QStringList(); });
    form.show();
    // Connects as a user would, then waits up to 30 s for the link to be up.
    form.btnConnect->click();
    if (!spinUntil(
            [&form] { return form.link().state() == LinkController::State::Linked; }, 30000)) {
        std::fprintf(stderr, "the link did not come up\n");
        return 1;
    }
    // A predicate that is never true simply runs events for 500 ms, letting the window settle
    // after linking.
    spinUntil([] { return false; }, 500);

    QJsonObject report;
    report["platform"] = QGuiApplication::platformName();
    report["baud"] = rate;
    report["span_minutes"] = parser.value(span).toInt();
    // The closed stretch comes first; the same writer then numbers the open stretch's lines after
    // it.
    report["closed"] = measure(form, writer, rate, stretch);
    form.openTrend();
    form.trendWindow()->resize(1600, 600);
    auto *cbSpan = form.trendWindow()->findChild<QComboBox *>(QStringLiteral("cbSpan"));
    // The span combo is found by object name and its entry by the span in minutes as item data;
    // either missing gives -1.
    const int spanIndex = cbSpan ? cbSpan->findData(parser.value(span).toInt()) : -1;
    if (spanIndex < 0) {
        std::fprintf(stderr, "--span must be one of the trend's spans\n");
        return 2;
    }
    cbSpan->setCurrentIndex(spanIndex);
    // Another 500 ms lets the resize and the new span be drawn before the open stretch is
    // measured.
    spinUntil([] { return false; }, 500);
    report["open"] = measure(form, writer, rate, stretch);
    form.close();

    // --json prints the whole report; otherwise one line per stretch follows a heading.
    if (parser.isSet(json)) {
        std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Indented).constData());
    } else {
        std::printf("The window at %d baud, %g s each, trend span %d min, platform %s:\n", rate,
            stretch, parser.value(span).toInt(), qPrintable(report["platform"].toString()));
        printFigures(report["closed"].toObject());
        printFigures(report["open"].toObject());
    }
    return 0;
}
