// SPDX-License-Identifier: MIT
#include "loggercommand.h"

#include <QCommandLineParser>

LoggerCommand readLoggerCommand(const QStringList &arguments)
{
    LoggerCommand command;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pirolan's logger without a window: reads the five-channel temperature "
                       "meter on a serial port and stores T1 in a database table, keeping "
                       "readings in an outbox while the database is away. Event-log lines go "
                       "to standard error. SIGTERM or SIGINT ends it cleanly.\n\nReadings left in "
                       "the outbox for another database: --outbox-list, --outbox-export DATABASE "
                       "FILE, --outbox-drop DATABASE, --outbox-assign DATABASE (with --state-dir "
                       "DIR; see man pirolan-logger)."));
    // Stamps the bad-argument code and text on the command and returns a copy of it, for a
    // one-line early return.
    const auto fail = [&command](const QString &text) {
        const CommandEnd end = badArgument(QStringLiteral("pirolan-logger"), text);
        command.exitCode = end.exitCode;
        command.text = end.text;
        return command;
    };
    // A returned end means parsing already settled the run, by help, version or a bad option; its
    // code and text go back unchanged.
    if (const auto end = readLinkCommand(parser, arguments, QStringLiteral("pirolan-logger"),
            QStringLiteral("pirolan-logger"), command.options)) {
        command.exitCode = end->exitCode;
        command.text = end->text;
        return command;
    }
    // The link parser accepts several ports and an absent or empty server. The logger needs
    // exactly one port and a non-empty server, so each gap gets its own message.
    if (command.options.ports.isEmpty())
        return fail(QStringLiteral("--port is required: the meter's device, such as /dev/ttyUSB0"));
    if (command.options.ports.size() > 1)
        return fail(QStringLiteral("--port: the logger links one meter; give it once"));
    if (!command.options.server || command.options.server->isEmpty())
        return fail(QStringLiteral("--server is required: the database server or SQLite file"));
    return command;
}
