// SPDX-License-Identifier: MIT
#pragma once

#include "databaseconnection.h"
#include "failureclass.h"
#include "temperaturetable.h"

#include <vector>

// Sends statements over the one connection: a run of them together, as one batch of text where
// the server takes one (SQL Server, PostgreSQL: one round trip) or in one transaction (SQLite,
// other data sources), committed whole or not at all; or one on its own, which is how a refused
// run is redone, so that the statement at fault fails alone. Failures are thrown; lastFailure()
// says what the last one means for the statements behind it.
class BatchSender
{
public:
    // The most statements one run holds: the first readings of a long burst to a slow server
    // do not wait for the last ones.
    static constexpr std::size_t kMostStatementsPerRun = 64;
    // A backlog goes out in larger runs: a round trip and a commit per thousand.
    static constexpr std::size_t kMostStatementsPerBacklogRun = 1000;

    explicit BatchSender(DatabaseConnection &connection)
        : m_connection(connection)
    { }

    void sendTogether(const std::vector<TemperatureTable::Statement> &statements);
    void sendOne(const TemperatureTable::Statement &statement);
    StatementFailure lastFailure() { return m_connection.lastFailure(); }

private:
    void execute(const TemperatureTable::Statement &statement);

    DatabaseConnection &m_connection;
};
