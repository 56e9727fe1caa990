// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

// The statements Pirolan runs on its table of readings, Темп (Время, Темп_Улица).
namespace TemperatureTable {

inline const QString kStore
    = QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES (:DataTime,:T1)");
inline const QString kDeleteOldest
    = QStringLiteral("DELETE FROM Темп WHERE Время=(SELECT min(Время) FROM Темп)");
inline const QString kClear = QStringLiteral("DELETE FROM Темп");
inline const QString kRowCount = QStringLiteral("SELECT count(*) FROM Темп");

// The time of the oldest row: what a batch of deletes only will take, looked at before it goes.
inline const QString kOldestTime = QStringLiteral("SELECT min(Время) FROM Темп");

// Finds a missing table or column when connecting, and reading rights, without a row.
inline const QString kProbeRead = QStringLiteral("SELECT Время, Темп_Улица FROM Темп WHERE 1=0");
// Finds a table that cannot be written (a read-only file, a login without rights) without
// changing it.
inline const QString kProbeWrite = QStringLiteral("DELETE FROM Темп WHERE 1=0");

// The time of a reading as the servers read it whole, milliseconds included, under every
// language and date-format setting: ISO 8601 "YYYY-MM-DDThh:mm:ss.mmm", local time.
QString timeText(const QDateTime &moment);

// A store or a delete of the oldest, as one batch sends it.
struct Statement
{
    enum class Kind { Store, DeleteOldest };
    Kind kind;
    QString time = {};
    QString t1 = {};
};

// SQL Server takes at most this many rows in one INSERT … VALUES.
inline constexpr std::size_t kMostRowsPerInsert = 1000;

// The servers that take a run of statements as one batch of text.
enum class BatchDialect { None, SqlServer, PostgreSql };

// The statements as one batch, for one round trip to the server: neighbouring stores become
// one multi-row INSERT, and the whole batch is committed or undone together (SQL Server: a
// transaction that any error rolls back, XACT_ABORT; PostgreSQL: the one transaction of a
// query of several statements). The values go as string literals, quotes escaped, so they
// reach the server exactly as received whatever its collation; the server converts them to
// the column types as it converts parameters.
QString batchText(BatchDialect dialect, const std::vector<Statement> &statements);
// A string literal of the dialect: N'…' with quotes doubled (SQL Server), E'…' with
// backslashes and quotes escaped (PostgreSQL, whatever standard_conforming_strings says).
QString literal(BatchDialect dialect, const QString &text);

} // namespace TemperatureTable
