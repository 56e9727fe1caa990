// SPDX-License-Identifier: MIT
#include "failureclass.h"

#include <QStringList>

namespace {

StatementFailure classifySqlite(const QString &code)
{
    // Primary result codes: a value that does not fit the column (CONSTRAINT, MISMATCH) is
    // refused; a busy or locked file is waited for; anything else (a full disk, an I/O error, a
    // file made read-only, a table gone) waits for the file to be fit again.
    switch (code.toInt() & 0xFF) {
    case 19:
    case 20:
        return StatementFailure::ValueRefused;
    case 5:
    case 6:
        return StatementFailure::Busy;
    default:
        return StatementFailure::Outage;
    }
}

// Servers say "this text is not a number" in their own words and numbers; the words are the
// one thing they share (PostgreSQL and Babelfish: "invalid input syntax"; SQL Server: "Error
// converting", "Conversion failed").
bool speaksOfConversion(const QString &text)
{
    static const QStringList phrases { QStringLiteral("invalid input syntax"),
        QStringLiteral("error converting"), QStringLiteral("conversion failed"),
        QStringLiteral("out of range"), QStringLiteral("value too long") };
    for (const QString &phrase : phrases) {
        if (text.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

StatementFailure classifyFailure(
    TemperatureTable::BatchDialect dialect, bool sqlite, const DriverAnswer &answer)
{
    if (sqlite)
        return classifySqlite(answer.nativeCode);
    const QString cls = answer.sqlState.left(2);
    // Class 40: a deadlock or a serialization conflict; SQL Server's 1205 (deadlock victim) and
    // 1222 (lock request timed out).
    if (cls == QLatin1String("40") || answer.nativeCode == QLatin1String("1205")
        || answer.nativeCode == QLatin1String("1222"))
        return StatementFailure::Busy;
    // Classes 22 (data) and 23 (constraints) are about the value whatever the server.
    if (cls == QLatin1String("22") || cls == QLatin1String("23"))
        return StatementFailure::ValueRefused;
    // SQL Server's numbers for a value that does not fit, which FreeTDS may pass on under
    // 37000 or 42000; a T-SQL engine may number them its own way, and then only its words
    // tell.
    if (dialect == TemperatureTable::BatchDialect::SqlServer) {
        static const QStringList valueRefusals { QStringLiteral("220"), QStringLiteral("232"),
            QStringLiteral("241"), QStringLiteral("242"), QStringLiteral("245"),
            QStringLiteral("515"), QStringLiteral("547"), QStringLiteral("2601"),
            QStringLiteral("2627"), QStringLiteral("8114"), QStringLiteral("8115"),
            QStringLiteral("8152") };
        if (valueRefusals.contains(answer.nativeCode))
            return StatementFailure::ValueRefused;
    }
    // Syntax and access errors (42xxx) are about the statement or the table, not the value,
    // unless the server's words say the value could not be converted.
    if ((cls == QLatin1String("42") || cls == QLatin1String("37") || cls == QLatin1String("HY"))
        && speaksOfConversion(answer.text))
        return StatementFailure::ValueRefused;
    return StatementFailure::Outage;
}

ConnectFailure classifyConnectFailure(const QString &nativeCode, const QString &text)
{
    const auto says = [&text](const char *words) {
        return text.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    // SQL Server's 18456 (login failed) and 4060 (cannot open the database), through FreeTDS;
    // libpq's words through psqlODBC.
    if (nativeCode == QLatin1String("18456") || nativeCode == QLatin1String("4060")
        || nativeCode == QLatin1String("18452") || says("authentication failed")
        || says("login failed") || (says("database") && says("does not exist"))
        || says("no pg_hba.conf entry"))
        return ConnectFailure::LoginRefused;
    // FreeTDS's 20009 (unable to connect) and 20013 (unknown host); the system's own words.
    if (nativeCode == QLatin1String("20009") || nativeCode == QLatin1String("20013")
        || says("connection refused") || says("could not translate host name")
        || says("no route to host") || says("network is unreachable")
        || says("could not connect to server") || says("is the server running"))
        return ConnectFailure::NothingThere;
    return ConnectFailure::Other;
}
