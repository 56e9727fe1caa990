// SPDX-License-Identifier: MIT
#include "loggercommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>

LoggerCommand readLoggerCommand(const QStringList &arguments)
{
    LoggerCommand command;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pirolan's logger without a window: reads the five-channel temperature "
                       "meter on a serial port and stores T1 in a database table, keeping "
                       "readings in an outbox while the database is away. Event-log lines go "
                       "to standard error. SIGTERM or SIGINT ends it cleanly."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    addLinkOptions(parser);
    const auto fail = [&command](const QString &text) {
        command.exitCode = 2;
        command.text = text + QStringLiteral("\nTry 'pirolan-logger --help'.\n");
        return command;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        command.exitCode = 0;
        // Read before the application object exists, the parser does not know its own name.
        command.text = parser.helpText().replace(
            QStringLiteral("<executable_name>"), QStringLiteral("pirolan-logger"));
        return command;
    }
    if (parser.isSet(version)) {
        command.exitCode = 0;
        command.text = QStringLiteral("pirolan-logger ") + QCoreApplication::applicationVersion()
            + QLatin1Char('\n');
        return command;
    }
    if (const auto bad = readLinkOptions(parser, command.options))
        return fail(*bad);
    if (command.options.ports.isEmpty())
        return fail(QStringLiteral("--port is required: the meter's device, such as /dev/ttyUSB0"));
    if (command.options.ports.size() > 1)
        return fail(QStringLiteral("--port: the logger links one meter; give it once"));
    if (!command.options.server || command.options.server->isEmpty())
        return fail(QStringLiteral("--server is required: the database server or SQLite file"));
    return command;
}
