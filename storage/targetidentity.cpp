// SPDX-License-Identifier: MIT
#include "databasetarget.h"
#include "odbccatalog.h"

#include <QFileInfo>

namespace {

QString sqliteIdentity(const QString &file)
{
    const QFileInfo info(file);
    // A file that is not there yet is named by the path it will be found at.
    const QString real = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    return QStringLiteral("sqlite:") + real;
}

QString dataSourceIdentity(const DatabaseTarget &target)
{
    const auto value = [&target](const char *key) {
        return OdbcCatalog::dataSourceValue(target.dataSource, QLatin1String(key));
    };
    QString server = value("Servername");
    if (server.isEmpty())
        server = value("Server");
    if (server.isEmpty())
        server = target.dataSource; // a FreeTDS section name, or a driver's own default
    return QStringLiteral("odbc:%1//%2:%3/%4")
        .arg(target.dataSourceDriver.toLower(), server.toLower(), value("Port"), kCatalog);
}

} // namespace

QString targetIdentity(const DatabaseTarget &target)
{
    switch (target.kind) {
    case DatabaseTarget::Kind::SqliteFile:
        return sqliteIdentity(target.databaseName);
    case DatabaseTarget::Kind::OdbcDataSource:
        return dataSourceIdentity(target);
    case DatabaseTarget::Kind::SqlServer:
        break;
    }
    // An instance is named, not its port: a named instance's port may change when the server
    // restarts, and the readings are for the instance.
    const QString where = target.instance.isEmpty()
        ? QStringLiteral("%1:%2").arg(target.host.toLower(),
            target.port.isEmpty() ? QString::number(kSqlServerDefaultPort) : target.port)
        : target.host.toLower() + QLatin1Char('\\') + target.instance.toLower();
    return QStringLiteral("sqlserver://%1/%2").arg(where, kCatalog);
}
