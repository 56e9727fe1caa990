// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line may change of the window's initial values.
struct StartOptions
{
    // Device paths added in front of the port list; the first one is preselected.
    QStringList ports;
    // Initial text of the database server field.
    std::optional<QString> server;
    // Where the outbox of readings on their way to the database lives; none: readings go
    // straight to the database (the program itself always gives one).
    std::optional<QString> stateDirectory;
    qint64 outboxLimitBytes = qint64(1) << 30;
};

// The state folder when the command line names none: $XDG_STATE_HOME/pirolan, or
// ~/.local/state/pirolan.
QString defaultStateDirectory();
// "1073741824", "512M", "1G", "64KiB": bytes; 0 when it is no size.
qint64 parseByteSize(const QString &text);

// What the command line asks for. Read before the GUI exists, so --help and --version
// work without a display.
struct StartCommand
{
    StartOptions options;
    // Set when the program ends at once: 0 after --help or --version, 2 for a bad option.
    std::optional<int> exitCode;
    // What to print then (standard output for 0, standard error otherwise).
    QString text;
    // The arguments left for Qt itself (-platform, -display, -style, ...), program first.
    QStringList qtArguments;
};

StartCommand readStartCommand(const QStringList &arguments);
