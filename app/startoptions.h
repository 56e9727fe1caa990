// SPDX-License-Identifier: MIT
#pragma once

#include <linkoptions.h>

#include <QString>
#include <QStringList>

#include <optional>

// What the command line may change of the window's initial values: the link's options, and
// whether to link at once.
struct StartOptions : LinkOptions
{
    // Presses "Связь" once the window is up, so an autostart entry resumes logging.
    bool connect = false;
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
