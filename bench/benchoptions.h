// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// What pirolan-bench was asked to measure, from its command line.
struct Options
{
    int baud = 115200;
    double seconds = 60;
    QString db = QStringLiteral("sqlite");
    QString dsn;
    QString user;
    QString password;
    bool json = false;
    bool quick = false;
    // Seconds the database is away in the outage run; 0: the usual runs.
    double outage = 0;
    // Seconds the database hangs in the hang run; 0: none.
    double hang = 0;
    // Where each run's outbox folder is made: on a disk, as the station's is.
    QString stateParent;
};
