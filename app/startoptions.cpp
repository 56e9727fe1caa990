// SPDX-License-Identifier: MIT
#include "startoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Qt's own GUI options, with or without a value; QApplication reads them itself.
const QStringList kQtOptionsWithValue = { "platform", "platformpluginpath", "platformtheme",
    "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle", "display", "geometry", "style",
    "stylesheet", "session", "title", "name", "visual", "ncols", "cmap" };
const QStringList kQtFlags
    = { "reverse", "nograb", "dograb", "sync", "widgetcount", "testability" };

// "-platform" and "--platform" are the same to Qt; "-platform=x" carries its value.
QString qtOptionName(const QString &argument)
{
    if (!argument.startsWith(QLatin1Char('-')))
        return {};
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    return name.section(QLatin1Char('='), 0, 0);
}

} // namespace

StartCommand readStartCommand(const QStringList &arguments)
{
    StartCommand command;
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const QString name = i == 0 ? QString() : qtOptionName(argument);
        if (i > 0 && kQtOptionsWithValue.contains(name)) {
            command.qtArguments << argument;
            if (!argument.contains(QLatin1Char('=')) && i + 1 < arguments.size())
                command.qtArguments << arguments[++i];
            continue;
        }
        if (i > 0 && (kQtFlags.contains(name) || name.startsWith(QLatin1String("qmljsdebugger")))) {
            command.qtArguments << argument;
            continue;
        }
        if (i == 0)
            command.qtArguments << argument;
        ours << argument;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pirolan: a data logger for a five-channel temperature meter on a "
                       "serial port, storing T1 in a database table."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Adds DEVICE (a path such as /dev/pts/3) to the port list and, for the "
                       "first one given, selects it. Repeatable."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption server(QStringLiteral("server"),
        QStringLiteral("Initial database server: host\\instance, host,port, an ODBC data "
                       "source name, or the path of an SQLite file."),
        QStringLiteral("TEXT"));
    parser.addOption(port);
    parser.addOption(server);

    if (!parser.parse(ours)) {
        command.exitCode = 2;
        command.text = parser.errorText() + QStringLiteral("\nTry '")
            + QCoreApplication::applicationName().toLower() + QStringLiteral(" --help'.\n");
        return command;
    }
    if (!parser.positionalArguments().isEmpty()) {
        command.exitCode = 2;
        command.text
            = QStringLiteral("Unexpected argument: %1\n").arg(parser.positionalArguments().first());
        return command;
    }
    if (parser.isSet(help)) {
        command.exitCode = 0;
        command.text = parser.helpText()
            + QStringLiteral("\nQt's own options (-platform NAME, -display DISPLAY, ...) are "
                             "accepted too.\n");
        return command;
    }
    if (parser.isSet(version)) {
        command.exitCode = 0;
        command.text = QCoreApplication::applicationName() + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return command;
    }
    command.options.ports = parser.values(port);
    if (parser.isSet(server))
        command.options.server = parser.value(server);
    return command;
}
