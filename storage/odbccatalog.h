// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QStringList>

// What unixODBC knows on this machine (odbc.ini, odbcinst.ini; ODBCINI and ODBCSYSINI apply).
namespace OdbcCatalog {

// The configured data sources, user and system: name → the driver each uses.
QMap<QString, QString> dataSources();
// A value of a data source's section in odbc.ini (user or system); empty when not set.
QString dataSourceValue(const QString &dataSource, const QString &key);
// Names of the registered drivers ("FreeTDS", "PostgreSQL Unicode", ...).
QStringList driverNames();

} // namespace OdbcCatalog
