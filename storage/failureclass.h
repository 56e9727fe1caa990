// SPDX-License-Identifier: MIT
#pragma once

#include "temperaturetable.h"

#include <QString>

// What a failed statement means for the readings waiting behind it. A reading is set aside only
// when the server's answer is about its value; anything else keeps the readings and is waited
// out as an outage, so a good reading is never lost to a passing fault.
enum class StatementFailure {
    Outage, // the connection, the server, the table or a right is gone: keep, reconnect
    Busy, // a lock or a conflict: keep, and try again soon as after an outage
    ValueRefused, // the server refused this value: set the reading aside
};

// The driver's answer to a failed statement.
struct DriverAnswer
{
    QString sqlState; // ODBC SQLSTATE, empty for SQLite
    QString nativeCode; // the server's own number (SQLite: its extended result code)
    QString text;
};

// Decides from the answer alone; whether the connection still answers is asked apart, since a
// lost connection can come with any words.
StatementFailure classifyFailure(
    TemperatureTable::BatchDialect dialect, bool sqlite, const DriverAnswer &answer);

// Why a connection could not be opened, for how soon to try again.
enum class ConnectFailure {
    NothingThere, // refused, no such host, unreachable, a missing file: try again at once
    LoginRefused, // the server refused the login or has no such database: try rarely
    Other,
};

ConnectFailure classifyConnectFailure(const QString &nativeCode, const QString &text);
