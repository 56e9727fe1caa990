// SPDX-License-Identifier: MIT
#pragma once

#include <linkoptions.h>

#include <QStringList>

#include <optional>

// What the headless logger's command line asks for.
struct LoggerCommand
{
    LinkOptions options;
    // Set when the program ends at once: 0 after --help or --version, 2 for a bad option.
    std::optional<int> exitCode;
    // What to print then (standard output for 0, standard error otherwise).
    QString text;
};

// Reads the arguments, program name first. --port and --server are required.
LoggerCommand readLoggerCommand(const QStringList &arguments);
