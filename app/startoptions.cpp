// SPDX-License-Identifier: MIT
#include "startoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Qt's own GUI options, with or without a value; QApplication reads them itself.
const QStringList kQtOptionsWithValue = { "platform", "platformpluginpath", "platformtheme",
    "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle", "display", "geometry", "style",
    "stylesheet", "session", "title", "name", "visual", "ncols", "cmap" };
// Flags stand alone: unlike the options above, the next argument is never taken with them.
const QStringList kQtFlags
    = { "reverse", "nograb", "dograb", "sync", "widgetcount", "testability" };

// "-platform" and "--platform" are the same to Qt; "-platform=x" carries its value.
QString qtOptionName(const QString &argument)
{
    // Anything not starting with a dash gets an empty name, which matches neither list.
    if (!argument.startsWith(QLatin1Char('-')))
        return {};
    // --platform=xcb loses its two dashes and its value, leaving platform.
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
        // The program name is never taken for an option.
        const QString name = i == 0 ? QString() : qtOptionName(argument);
        if (i > 0 && kQtOptionsWithValue.contains(name)) {
            command.qtArguments << argument;
            // -platform xcb passes both words to Qt; -platform=xcb, or a value-taking option given
            // last, passes one.
            if (!argument.contains(QLatin1Char('=')) && i + 1 < arguments.size())
                command.qtArguments << arguments[++i];
            continue;
        }
        // Any option beginning with qmljsdebugger, whatever follows, goes to Qt.
        if (i > 0 && (kQtFlags.contains(name) || name.startsWith(QLatin1String("qmljsdebugger")))) {
            command.qtArguments << argument;
            continue;
        }
        // The program name goes to both lists, since QApplication and the parser each read it as
        // the first argument.
        if (i == 0)
            command.qtArguments << argument;
        ours << argument;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pirolan: a data logger for a five-channel temperature meter on a "
                       "serial port, storing T1 in a database table."));
    const QCommandLineOption connectAtStart(QStringLiteral("connect"),
        QStringLiteral("Presses \"Связь\" at start, with the port, login and \"Save SQL\"/"
                       "\"Delete Cir\" as given; a database or port not there yet is waited "
                       "for."));
    if (const auto end = readLinkCommand(parser, ours, QStringLiteral("pirolan"),
            QCoreApplication::applicationName(), command.options, { connectAtStart },
            QStringLiteral("\nQt's own options (-platform NAME, -display DISPLAY, ...) are "
                           "accepted too.\n"))) {
        // An end from readLinkCommand carries the exit code and text for main to print, and the
        // remaining options are then not read.
        command.exitCode = end->exitCode;
        command.text = end->text;
        return command;
    }
    // --connect is read only once parsing went through.
    command.options.connect = parser.isSet(connectAtStart);
    return command;
}
