// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QStringList>

// What unixODBC knows on this machine (odbc.ini, odbcinst.ini; ODBCINI and ODBCSYSINI apply).
namespace OdbcCatalog {

// The configured data sources, user and system: name → the driver each uses.
QMap<QString, QString> dataSources();
// Names of the registered drivers ("FreeTDS", "PostgreSQL Unicode", ...).
QStringList driverNames();

} // namespace OdbcCatalog
