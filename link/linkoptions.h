// SPDX-License-Identifier: MIT
#pragma once

#include <connectionstring.h>

#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// What the command line says of a link, the same for the window and the headless logger:
// the port and its rate, the login, what to do with each reading, and where the outbox lives.
struct LinkOptions
{
    // Device paths; the first one is the port to link.
    QStringList ports;
    std::optional<qint32> baudRate;
    std::optional<QString> server;
    std::optional<QString> login;
    // Read from --password-file; never taken from the command line itself, where every user
    // of the machine could read it in the process list.
    std::optional<QString> password;
    bool integrated = false;
    bool save = false;
    bool deleteOldest = false;
    // Where the outbox of readings on their way to the database lives; none: readings go
    // straight to the database (the programs themselves always give one).
    std::optional<QString> stateDirectory;
    qint64 outboxLimitBytes = qint64(1) << 30;

    // The login the options give, with the defaults of the window's fields for the rest.
    LoginInput loginInput(const QString &defaultLogin = QStringLiteral("sa")) const;
};

// The rates a meter's port may be set to, as the window lists them.
const QStringList &standardBaudRates();

// Adds the link's options to parser.
void addLinkOptions(QCommandLineParser &parser);
// Reads them from a parser that has parsed the arguments; the message of the first bad one
// otherwise (an unreadable password file, a rate no port takes, ...).
std::optional<QString> readLinkOptions(const QCommandLineParser &parser, LinkOptions &options);

// The state folder when the command line names none: $XDG_STATE_HOME/pirolan, or
// ~/.local/state/pirolan.
QString defaultStateDirectory();
// "1073741824", "512M", "1G", "64KiB": bytes; 0 when it is no size.
qint64 parseByteSize(const QString &text);
// The password in a file: its content without one line end at the end.
std::optional<QString> readPasswordFile(const QString &path, QString *error);
