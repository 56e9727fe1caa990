// SPDX-License-Identifier: MIT
#pragma once

#include <connectionstring.h>

#include <QCommandLineOption>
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
    // A smaller outbox drops readings even with the database up, while a burst waits for its
    // commit.
    static constexpr qint64 kMinimumOutboxBytes = qint64(1) << 20;

    // The login the options give, with the defaults of the window's fields for the rest.
    LoginInput loginInput(const QString &defaultLogin = QStringLiteral("sa")) const;
};

// The rates a meter's port may be set to, as the window lists them.
const QStringList &standardBaudRates();

// A command line that ends the program at once: 0 after --help or --version (the text goes to
// standard output), 2 for a bad argument (to standard error).
struct CommandEnd
{
    int exitCode = 0;
    QString text;
};

// What both programs' command lines share. Adds --help, --version, the link's options and the
// program's own to parser, parses arguments (program first) and fills options. Read before the
// application object exists, so program names the executable in the help, and versionName is
// what --version prints before the version; helpNote ends the help.
std::optional<CommandEnd> readLinkCommand(QCommandLineParser &parser, const QStringList &arguments,
    const QString &program, const QString &versionName, LinkOptions &options,
    const QList<QCommandLineOption> &ownOptions = {}, const QString &helpNote = {});
// The end for a bad argument: its message and where to find help.
CommandEnd badArgument(const QString &program, const QString &message);

// The state folder when the command line names none: $XDG_STATE_HOME/pirolan, or
// ~/.local/state/pirolan.
QString defaultStateDirectory();
// "1073741824", "512M", "1G", "64KiB": bytes; 0 when it is no size.
qint64 parseByteSize(const QString &text);
// The largest password file taken: a password is a line; anything larger is not one.
inline constexpr qint64 kPasswordFileMaxBytes = 4096;
// The password in a file: its content without one line end at the end. Only a regular file
// of at most kPasswordFileMaxBytes is read: a FIFO, a device or a folder is refused at once,
// never waited on.
std::optional<QString> readPasswordFile(const QString &path, QString *error);
