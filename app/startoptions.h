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
};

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
