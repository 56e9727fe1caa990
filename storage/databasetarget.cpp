// SPDX-License-Identifier: MIT
#include "databasetarget.h"

#include <pirolan/pirolanerror.h>

namespace {

QString braced(const QString &value)
{
    QString inner = value;
    inner.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

bool startsOrEndsWithSpace(const QString &value)
{
    return !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
}

// FreeTDS reads a bare value up to the next ";", and a value opening with "{" up to the first
// "}" followed by ";" (or the end), taking the rest literally.
QString freeTdsValue(const QString &value, const char *what)
{
    if (!value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('{')))
        return value;
    if (value.contains(QLatin1String("};")))
        throw EDatabaseError(
            QStringLiteral("%1 содержит «};»: драйвер FreeTDS такое значение принять не может")
                .arg(QLatin1String(what)));
    return QLatin1Char('{') + value + QLatin1Char('}');
}

// libpq's connection-option quoting: single quotes, with "\" and "'" escaped.
QString libpqQuoted(const QString &value)
{
    QString inner = value;
    inner.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    inner.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

} // namespace

OdbcDialect dialectOfDriver(const QString &driver)
{
    if (driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive))
        return OdbcDialect::FreeTds;
    if (driver.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("psqlodbc"), Qt::CaseInsensitive))
        return OdbcDialect::PsqlOdbc;
    return OdbcDialect::Standard;
}

QString odbcValue(OdbcDialect dialect, const QString &value)
{
    if (dialect == OdbcDialect::FreeTds)
        return freeTdsValue(value, "Значение");
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{'))
        && !value.contains(QLatin1Char('}')) && !value.contains(QLatin1Char('='))
        && !startsOrEndsWithSpace(value);
    return plain ? value : braced(value);
}

QString odbcLoginPart(OdbcDialect dialect, const QString &login, const QString &password)
{
    switch (dialect) {
    case OdbcDialect::FreeTds:
        return QStringLiteral("UID=") + freeTdsValue(login, "Имя входа") + QStringLiteral(";PWD=")
            + freeTdsValue(password, "Пароль") + QLatin1Char(';');
    case OdbcDialect::PsqlOdbc: {
        // The password always braced: bare, "+" and "%xx" in it would be decoded. The login
        // is taken as it stands up to the next ";", braces included; one it cannot carry
        // goes to libpq itself, quoted its way.
        const QString pwd = QStringLiteral("PWD=") + braced(password) + QLatin1Char(';');
        if (!login.contains(QLatin1Char(';')) && !login.startsWith(QLatin1Char('{')))
            return QStringLiteral("UID=") + login + QLatin1Char(';') + pwd;
        return QStringLiteral("pqopt=") + braced(QStringLiteral("user=") + libpqQuoted(login))
            + QLatin1Char(';') + pwd;
    }
    case OdbcDialect::Standard:
        break;
    }
    return QStringLiteral("UID=") + odbcValue(dialect, login) + QStringLiteral(";PWD=")
        + odbcValue(dialect, password) + QLatin1Char(';');
}

QString sqlServerConnectionString(const DatabaseTarget &target, const QString &port)
{
    const OdbcDialect tds = OdbcDialect::FreeTds;
    const QString server = target.instance.isEmpty() || !port.isEmpty()
        ? target.host
        : target.host + '\\' + target.instance;
    return QStringLiteral("DRIVER=") + QLatin1String(kFreeTdsDriver) + QStringLiteral(";SERVER=")
        + odbcValue(tds, server) + QLatin1Char(';')
        + (port.isEmpty() ? QString() : QStringLiteral("PORT=") + odbcValue(tds, port) + ';')
        + QStringLiteral("DATABASE=") + odbcValue(tds, kCatalog) + QLatin1Char(';')
        + target.loginPart
        + QStringLiteral("TDS_Version=7.4;ClientCharset=UTF-8;")
        // A statement unanswered this long means a connection gone dead without a word:
        // better an outage, with the readings kept on disk, than waiting for TCP to notice.
        + QStringLiteral("Timeout=%1;").arg(kQueryTimeoutSeconds);
}

DatabaseTarget resolveDatabaseTarget(const LoginInput &input, const OdbcDataSources &dataSources)
{
    const QString &source = input.server;
    DatabaseTarget target;
    target.connectionString = composeConnectionString(input);
    if (!input.integrated)
        target.password = input.password;

    if (source.contains(QLatin1Char('/')) || source.startsWith(QLatin1String("file:"))) {
        target.kind = DatabaseTarget::Kind::SqliteFile;
        target.driver = QStringLiteral("QSQLITE");
        target.databaseName = source.startsWith(QLatin1String("file:")) ? source.mid(5) : source;
        target.password.clear();
        return target;
    }

    target.driver = QStringLiteral("QODBC");
    for (auto it = dataSources.cbegin(); it != dataSources.cend(); ++it) {
        if (it.key().compare(source, Qt::CaseInsensitive) != 0)
            continue;
        target.kind = DatabaseTarget::Kind::OdbcDataSource;
        target.dataSource = it.key();
        target.dataSourceDriver = it.value();
        const OdbcDialect dialect = dialectOfDriver(it.value());
        target.batchDialect = dialect == OdbcDialect::FreeTds
            ? TemperatureTable::BatchDialect::SqlServer
            : dialect == OdbcDialect::PsqlOdbc ? TemperatureTable::BatchDialect::PostgreSql
                                               : TemperatureTable::BatchDialect::None;
        target.loginPart
            = input.integrated ? QString() : odbcLoginPart(dialect, input.login, input.password);
        // Qt's ODBC driver puts "DSN=" in front of the name itself, unless the text looks
        // like a full connection string already; data source names hold no special characters.
        const QString rest = QStringLiteral(";DATABASE=") + odbcValue(dialect, kCatalog)
            + QLatin1Char(';') + target.loginPart;
        const bool looksLikeFullString
            = rest.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)
            || rest.contains(QLatin1String("SERVER="), Qt::CaseInsensitive);
        target.databaseName
            = (looksLikeFullString ? QStringLiteral("DSN=") : QString()) + source + rest;
        return target;
    }

    // SQL Server: host, host\instance (the SQL Server Browser tells the port), or host,port.
    target.kind = DatabaseTarget::Kind::SqlServer;
    target.batchDialect = TemperatureTable::BatchDialect::SqlServer;
    target.host = source.trimmed();
    if (const qsizetype comma = source.lastIndexOf(QLatin1Char(',')); comma > 0) {
        target.host = source.left(comma).trimmed();
        target.port = source.mid(comma + 1).trimmed();
    }
    if (const qsizetype slash = target.host.indexOf(QLatin1Char('\\')); slash > 0) {
        target.instance = target.host.mid(slash + 1).trimmed();
        target.host = target.host.left(slash).trimmed();
        // host\instance,port: the port given wins, as with Microsoft's clients.
        if (!target.port.isEmpty())
            target.instance.clear();
    }
    target.loginPart = input.integrated
        ? QStringLiteral("Trusted_Connection=Yes;")
        : odbcLoginPart(OdbcDialect::FreeTds, input.login, input.password);
    target.databaseName = sqlServerConnectionString(target, target.port);
    target.connectOptions = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(kLoginTimeoutSeconds);
    return target;
}
