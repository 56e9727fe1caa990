// SPDX-License-Identifier: MIT
#include "temperaturetable.h"

namespace TemperatureTable {

QString timeText(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// The E prefix makes PostgreSQL read backslashes as escapes, so they are doubled first; quotes are
// doubled for both dialects, so O'k becomes N'O''k'.
QString literal(BatchDialect dialect, const QString &text)
{
    QString inner = text;
    if (dialect == BatchDialect::PostgreSql)
        inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return (dialect == BatchDialect::PostgreSql ? QStringLiteral("E'") : QStringLiteral("N'"))
        + inner + QLatin1Char('\'');
}

QString batchText(BatchDialect dialect, const std::vector<Statement> &statements)
{
    QString body;
    std::size_t rowsInInsert = 0;
    // Ends the open INSERT only if it holds rows, so two deletes in a row add no empty statement.
    const auto closeInsert = [&] {
        if (rowsInInsert != 0)
            body += QStringLiteral(";\n");
        rowsInInsert = 0;
    };
    for (const Statement &statement : statements) {
        if (statement.kind == Statement::Kind::DeleteOldest) {
            closeInsert();
            body += kDeleteOldest + QStringLiteral(";\n");
            continue;
        }
        // A new INSERT starts at the row limit: 2500 neighbouring stores become INSERTs of 1000,
        // 1000 and 500 rows.
        if (rowsInInsert == kMostRowsPerInsert)
            closeInsert();
        // Every row is a time and a T1 literal, in the columns' order.
        body += rowsInInsert == 0 ? QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES (")
                                  : QStringLiteral(",(");
        body += literal(dialect, statement.time) + QLatin1Char(',') + literal(dialect, statement.t1)
            + QLatin1Char(')');
        ++rowsInInsert;
    }
    // Closes the last INSERT; with no statements the body stays empty.
    closeInsert();
    // PostgreSQL runs a query of several statements as one transaction by itself.
    if (statements.size() <= 1 || dialect == BatchDialect::PostgreSql)
        return body;
    // NOCOUNT: one answer for the batch, not one per statement.
    return QStringLiteral("SET XACT_ABORT ON;\nSET NOCOUNT ON;\nBEGIN TRANSACTION;\n") + body
        + QStringLiteral("COMMIT TRANSACTION;\n");
}

} // namespace TemperatureTable
