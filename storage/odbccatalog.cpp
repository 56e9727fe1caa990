// SPDX-License-Identifier: MIT
#include "odbccatalog.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

namespace OdbcCatalog {
namespace {

// Picks which unixODBC call list() makes; nothing else depends on its values.
enum class Listing { DataSources, Drivers };

// Names, each with its description (for a data source: the driver it uses).
QMap<QString, QString> list(Listing what)
{
    // Stays empty when the environment cannot be allocated, so callers get no entries rather than
    // an error.
    QMap<QString, QString> names;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    // Declares ODBC 3 behaviour on the environment before it is used for any listing call.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[512];
    SQLCHAR description[1024];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    // The first call starts the listing at its top; each later call asks for the entry after the
    // last one returned.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        const SQLRETURN rc = what == Listing::DataSources
            ? SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                sizeof description, &descriptionLength)
            : SQLDrivers(env, direction, name, sizeof name, &nameLength, description,
                sizeof description, &descriptionLength);
        // Ends on SQL_NO_DATA after the last entry, and on any error; SQL_SUCCESS_WITH_INFO still
        // counts, so a name longer than the buffer comes back cut short.
        if (!SQL_SUCCEEDED(rc))
            break;
        // A name listed twice keeps the description seen last; the map also sorts the names.
        names.insert(QString::fromUtf8(reinterpret_cast<const char *>(name)),
            QString::fromUtf8(reinterpret_cast<const char *>(description)));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

} // namespace

QMap<QString, QString> dataSources()
{
    return list(Listing::DataSources);
}

QString dataSourceValue(const QString &dataSource, const QString &key)
{
    char value[1024] = {};
    const QByteArray section = dataSource.toUtf8();
    const QByteArray entry = key.toUtf8();
    // The empty default makes an unset key return length 0, which becomes a null QString.
    const int length = SQLGetPrivateProfileString(
        section.constData(), entry.constData(), "", value, sizeof value, "odbc.ini");
    return length > 0 ? QString::fromUtf8(value, length).trimmed() : QString();
}

QStringList driverNames()
{
    // The keys come in QMap order, sorted.
    return list(Listing::Drivers).keys();
}

} // namespace OdbcCatalog
