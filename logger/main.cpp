// SPDX-License-Identifier: MIT
#include "headlesslogger.h"
#include "loggercommand.h"
#include "outboxcommand.h"

#include <linkoptions.h>
#include <terminationsignal.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Pirolan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIROLAN_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<int> outboxExit = runOutboxCommand(arguments))
        return *outboxExit;
    LoggerCommand command = readLoggerCommand(arguments);
    if (command.exitCode) {
        std::fputs(
            command.text.toLocal8Bit().constData(), *command.exitCode == 0 ? stdout : stderr);
        return *command.exitCode;
    }

    QCoreApplication app(argc, argv);
    if (!command.options.stateDirectory)
        command.options.stateDirectory = defaultStateDirectory();
    HeadlessLogger logger(command.options);
    QObject::connect(
        &logger, &HeadlessLogger::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    onTerminationSignal(&logger, [&logger] { logger.stop(); });
    logger.start();
    return app.exec();
}
