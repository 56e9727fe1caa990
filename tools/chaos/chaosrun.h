// SPDX-License-Identifier: MIT
#pragma once

#include "chaosverifier.h"
#include "databasecontrol.h"
#include "faultschedule.h"
#include "loggerprocess.h"
#include "simulatedmeter.h"
#include "statefolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

struct ChaosOptions
{
    QString database; // sqlite, postgresql or sqlserver
    quint64 seed = 0;
    qint64 durationMs = 30000;
    int linesPerSecond = 20;
    bool deleteOldest = true;
    QString logger; // the pirolan-logger program
    // How long the outbox may take to empty once the lines have stopped: the logger tries a
    // database again after up to 30 s.
    qint64 drainLimitMs = 120000;
};

// One chaos run: the real logger on the simulated meter and the database while the plan's
// faults come, then the outbox emptied, the logger ended and what is stored judged.
class ChaosRun : public QObject
{
    Q_OBJECT
public:
    ChaosRun(const ChaosOptions &options, const ChaosPlan &plan, const QString &folder,
        QObject *parent = nullptr);
    ~ChaosRun() override;

    // Sets up the database, the state folder and the meter, and may block; empty when done,
    // otherwise what went wrong.
    QString setUp();
    // Starts the logger and the plan; finished() follows the judgement.
    void start();
    // Ends the run at once without a judgement; finished() follows.
    void abandon(const QString &why) { fail(why); }

    QString title() const { return m_database->title(); }
    // What went wrong with the run itself (not with the logger), if anything.
    QString harnessFailure() const { return m_harnessFailure; }
    const Verdict &verdict() const { return m_verdict; }
    // Problems seen during the run rather than in the table: the logger ending by itself, a
    // password in its output, an unclean end.
    const QStringList &runViolations() const { return m_runViolations; }
    // Faults of each kind done, and planned but found nothing to act on.
    const std::array<int, kFaultKinds> &faultsDone() const { return m_done; }
    int loggerStarts() const { return m_logger ? m_logger->starts() : 0; }

signals:
    void finished();

private:
    qint64 now() const { return m_clock.elapsed(); }
    void note(const QString &what);
    void fail(const QString &what);
    void begin(const Fault &fault);
    void end(const Fault &fault);
    void watchPort();
    void closeSpan();
    void restartWhenReady();
    void onLoggerEnded(bool byUs, int exitCode, QProcess::ExitStatus status);
    void stopSending();
    void waitForCalm();
    void waitForEmptyOutbox();
    void endLogger();
    void judge();
    // Statements waiting in the outbox, or -1 when it cannot be read.
    qint64 outboxCount();
    QList<QuarantineRow> quarantine();
    void checkOutputForPassword();

    ChaosOptions m_options;
    ChaosPlan m_plan;
    QString m_folder;
    QElapsedTimer m_clock;
    QFile m_faultLog;
    std::unique_ptr<DatabaseControl> m_database;
    std::unique_ptr<StateFolder> m_state;
    std::unique_ptr<SimulatedMeter> m_meter;
    std::unique_ptr<LoggerProcess> m_logger;
    QTimer m_meterTick;
    QTimer m_portWatch;
    QTimer m_crashRestart;
    QTimer m_ending;
    QList<Span> m_portOpen;
    QList<Span> m_diskFull;
    // From the logger's own words: its outbox could not be written (a full disk, or the
    // seconds of I/O errors after a power cut), until it could again or the logger ended.
    QList<Span> m_outboxUnwritable;
    void noteOutboxLine(const QString &line);
    void closeOutboxSpan();
    bool m_spanOpen = false;
    bool m_killed = false; // by a fault whose end has not come
    bool m_restartDue = false;
    bool m_cutPending = false;
    bool m_sending = false;
    bool m_terminating = false;
    bool m_ended = false;
    qint64 m_windowRows = 0;
    qint64 m_endingSince = 0;
    int m_emptyPolls = 0;
    std::array<int, kFaultKinds> m_done = {};
    QString m_harnessFailure;
    QStringList m_runViolations;
    QMap<QString, QList<qint64>> m_selfEnds; // how it ended: when

    Verdict m_verdict;
};
