// SPDX-License-Identifier: MIT
#include "headlesslogger.h"
#include "loggercommand.h"
#include "outboxcommand.h"
#include "systemdservice.h"

#include <coredumps.h>
#include <journalpriority.h>
#include <linkoptions.h>
#include <pirolan/controltext.h>
#include <processsignal.h>
#include <statefolder.h>
#include <terminationsignal.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    preventCoreDumps();
    QCoreApplication::setApplicationName(QStringLiteral("Pirolan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIROLAN_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Outbox commands are handled before the logger's options are read, so the link parser never
    // sees their arguments.
    if (const std::optional<int> outboxExit = runOutboxCommand(arguments))
        return *outboxExit;
    LoggerCommand command = readLoggerCommand(arguments);
    if (command.exitCode) {
        // Under the journal, each non-empty line of the text is written with failure priority.
        // Elsewhere the text goes out whole: to standard output for exit code 0, to standard error
        // otherwise.
        if (*command.exitCode != 0 && standardErrorIsJournal()) {
            // A service that cannot start: every line of why is a failure in the journal.
            for (const QString &line : command.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                std::fputs((journalText(line, JournalPriority::Failure) + '\n').constData(), stderr);
            return *command.exitCode;
        }
        std::fputs(
            command.text.toLocal8Bit().constData(), *command.exitCode == 0 ? stdout : stderr);
        return *command.exitCode;
    }

    // The application exists only once the command line is known to start the logger, so help,
    // version and bad options end without it.
    QCoreApplication app(argc, argv);
    if (!command.options.stateDirectory)
        command.options.stateDirectory = defaultStateDirectory();
    // Held until the logger has committed its last reading and ended.
    StateFolder stateFolder(*command.options.stateDirectory);
    // If another process holds the folder, the refusal is escaped so that any control characters
    // in it stay on one line, and the run ends with the folder's held exit code.
    if (!stateFolder.claim()) {
        const QString refusal = escapedControls(stateFolder.refusal());
        const QByteArray text = standardErrorIsJournal()
            ? journalText(refusal, JournalPriority::Failure)
            : refusal.toLocal8Bit();
        std::fputs((text + '\n').constData(), stderr);
        return StateFolder::kHeldExitCode;
    }
    HeadlessLogger logger(command.options);
    // The folder's warnings wait until now because they go through the logger's own log.
    for (const QString &warning : stateFolder.warnings())
        logger.log(warning);
    // A queued connection delivers quit through the event loop, after the emitting handler has
    // returned.
    QObject::connect(
        &logger, &HeadlessLogger::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    SystemdService service(logger.link(), [&logger](const QString &suffix) { logger.log(suffix); });
    // systemd is told STOPPING=1 before the logger starts to stop.
    onTerminationSignal(&logger, [&logger, &service] {
        service.stopping();
        logger.stop();
    });
    // An administrator's question, answered in the log: kill -USR1 <pid>.
    onProcessSignal({ SIGUSR1 }, &logger, [&logger] { logger.tellSummary(); });
    logger.start();
    // READY=1 goes out only after the link has started, as SystemdService::ready expects.
    service.ready();
    return app.exec();
}
