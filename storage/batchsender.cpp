// SPDX-License-Identifier: MIT
#include "batchsender.h"

#include <pirolan/pirolanerror.h>

void BatchSender::sendTogether(const std::vector<TemperatureTable::Statement> &statements)
{
    // A single statement takes the same path as a redo, with no transaction around it.
    if (statements.size() == 1) {
        sendOne(statements.front());
        return;
    }
    if (m_connection.takesBatches()) {
        m_connection.executeBatch(
            TemperatureTable::batchText(m_connection.batchDialect(), statements));
        return;
    }
    // With no batch text, the run is one transaction. Any failure rolls it back and is thrown
    // again, so the caller sees the whole run refused and can redo it one statement at a time.
    m_connection.beginTransaction();
    try {
        for (const TemperatureTable::Statement &statement : statements)
            execute(statement);
        m_connection.commit();
    } catch (const PirolanError &) {
        // Some servers (PostgreSQL) abort the whole transaction on one failed statement.
        m_connection.rollback();
        throw;
    }
}

void BatchSender::sendOne(const TemperatureTable::Statement &statement)
{
    if (m_connection.takesBatches())
        m_connection.executeBatch(
            TemperatureTable::batchText(m_connection.batchDialect(), { statement }));
    else
        execute(statement);
}

void BatchSender::execute(const TemperatureTable::Statement &statement)
{
    // Deleting the oldest reading binds nothing. A store binds the reading's time and T1 value.
    if (statement.kind == TemperatureTable::Statement::Kind::DeleteOldest) {
        m_connection.execute(TemperatureTable::kDeleteOldest);
        return;
    }
    m_connection.execute(TemperatureTable::kStore,
        { { QStringLiteral(":DataTime"), statement.time },
            { QStringLiteral(":T1"), statement.t1 } });
}
