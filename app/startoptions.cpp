// SPDX-License-Identifier: MIT
#include "startoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <limits>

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
    const QCommandLineOption stateDir(QStringLiteral("state-dir"),
        QStringLiteral("Folder of the outbox that keeps readings until the database has them "
                       "(default: $XDG_STATE_HOME/pirolan, or ~/.local/state/pirolan)."),
        QStringLiteral("DIR"));
    const QCommandLineOption outboxLimit(QStringLiteral("outbox-limit"),
        QStringLiteral("Largest size of the outbox, such as 1G or 512M (1G); past it the oldest "
                       "readings are dropped, with a log line."),
        QStringLiteral("SIZE"));
    parser.addOption(port);
    parser.addOption(server);
    parser.addOption(stateDir);
    parser.addOption(outboxLimit);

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
    if (parser.isSet(stateDir)) {
        if (parser.value(stateDir).isEmpty()) {
            command.exitCode = 2;
            command.text = QStringLiteral("--state-dir needs a folder\n");
            return command;
        }
        command.options.stateDirectory = parser.value(stateDir);
    }
    if (parser.isSet(outboxLimit)) {
        command.options.outboxLimitBytes = parseByteSize(parser.value(outboxLimit));
        if (command.options.outboxLimitBytes <= 0) {
            command.exitCode = 2;
            command.text = QStringLiteral("--outbox-limit: not a size: %1 (for example 1G, 512M)\n")
                               .arg(parser.value(outboxLimit));
            return command;
        }
    }
    return command;
}

QString defaultStateDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base
        = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/pirolan");
}

qint64 parseByteSize(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d+)\\s*([KMGT]?)(i?B)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return 0;
    const QString unit = match.captured(2).toUpper();
    const int shift = unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : unit == "T" ? 40 : 0;
    if (value > (std::numeric_limits<qint64>::max() >> shift))
        return 0;
    return value << shift;
}
