// SPDX-License-Identifier: MIT
#include "databaseconnection.h"

#include "fileidentity.h"

#include "odbccatalog.h"
#include "sqlitewriteaccess.h"
#include "temperaturetable.h"

#include <pirolan/pirolanerror.h>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>

#include <algorithm>

namespace {

QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("ADOCon-%1").arg(counter.fetchAndAddRelaxed(1));
}

// One line of text: the event log has one line per event.
QString sqlErrorText(const QSqlError &error)
{
    const QString driver = error.driverText().simplified();
    const QString database = error.databaseText().simplified();
    if (database.isEmpty())
        return driver;
    if (driver.isEmpty() || database.contains(driver))
        return database;
    return database + QStringLiteral(" (") + driver + QLatin1Char(')');
}

// What the operator is told first when the server refuses the connection, so the driver's
// words after it need no reading between the lines. Empty when the cause is not known.
QString refusalCause(const DatabaseTarget &target, const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText();
    const QString where
        = target.host.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(target.host);
    // SQL Server's own numbers (through FreeTDS), and libpq's words (through psqlODBC).
    if (code == QLatin1String("18456") || text.contains(QLatin1String("authentication failed")))
        return QStringLiteral("Сервер отклонил вход: неверное имя входа или пароль");
    if (code == QLatin1String("4060")
        || (text.contains(QLatin1String("database"))
            && text.contains(QLatin1String("does not exist"))))
        return QStringLiteral("На сервере нет базы данных «Температура»");
    if (code == QLatin1String("20013")
        || text.contains(QLatin1String("could not translate host name")))
        return QStringLiteral("Сервер%1 не найден").arg(where);
    // FreeTDS says no more when TLS fails: the server's certificate was not trusted, or
    // encryption was required of a server that offers none.
    if (code == QLatin1String("20002"))
        return QStringLiteral("Сервер%1 не принял соединение (шифрование: см. freetds.conf)")
            .arg(where);
    if (code == QLatin1String("20009") || text.contains(QLatin1String("Connection refused")))
        return QStringLiteral("Сервер%1 недоступен").arg(where);
    return {};
}

// A bare name that is neither a file nor a configured data source is taken for a SQL Server
// host; when no such host is found, it is as likely a data source mistyped, so the operator
// is shown the ones there are.
bool unknownName(const DatabaseTarget &target, const QSqlError &error)
{
    return target.kind == DatabaseTarget::Kind::SqlServer && target.port.isEmpty()
        && target.instance.isEmpty() && error.nativeErrorCode() == QLatin1String("20013");
}

QString unknownNameText(const QString &name)
{
    const QString text = QStringLiteral("Нет такого источника данных или сервера «%1»").arg(name);
    const QStringList sources = OdbcCatalog::dataSources().keys();
    if (sources.isEmpty())
        return text + QStringLiteral(" (источники ODBC не настроены, odbc.ini)");
    return text + QStringLiteral(". Источники ODBC: ") + sources.join(QStringLiteral(", "));
}

// The ODBC SQLSTATE of a failed statement, read from its handle (Qt keeps it to itself).
QString odbcSqlState(const QSqlQuery &query)
{
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return {};
    SQLHANDLE statement = *static_cast<SQLHANDLE const *>(handle.data());
    if (!statement)
        return {};
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[8] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecA(
            SQL_HANDLE_STMT, statement, 1, state, &native, text, sizeof text, &length)))
        return {};
    return QString::fromLatin1(reinterpret_cast<const char *>(state));
}

} // namespace

DatabaseConnection::DatabaseConnection()
    : m_name(nextConnectionName())
{ }

DatabaseConnection::~DatabaseConnection()
{
    close();
}

bool DatabaseConnection::isOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

void DatabaseConnection::open(const DatabaseTarget &target)
{
    if (isOpen()) {
        if (target.connectionString != m_connectionString)
            throw EDatabaseError(QStringLiteral(
                "Операция не допускается при открытом соединении (смена строки соединения)"));
        return;
    }
    close();
    m_lastOpenFailure = ConnectFailure::Other;
    m_connectionString = target.connectionString;
    m_password = target.password;
    m_batchDialect = target.batchDialect;

    if (!QSqlDatabase::isDriverAvailable(target.driver)) {
        const char *package
            = target.driver == QLatin1String("QSQLITE") ? "libqt6sql6-sqlite" : "libqt6sql6-odbc";
        throw EDatabaseError(QStringLiteral("Драйвер Qt SQL %1 не установлен (пакет Debian %2)")
                                 .arg(target.driver, QLatin1String(package)));
    }
    if (target.kind == DatabaseTarget::Kind::SqlServer
        && !OdbcCatalog::driverNames().contains(QLatin1String(kFreeTdsDriver))) {
        throw EDatabaseError(
            QStringLiteral("Драйвер ODBC %1 для SQL Server не зарегистрирован (пакет Debian %2)")
                .arg(QLatin1String(kFreeTdsDriver), QLatin1String(kFreeTdsPackage)));
    }
    // Pirolan never creates the database: a missing file is refused like a missing database.
    if (target.kind == DatabaseTarget::Kind::SqliteFile
        && !QFileInfo(target.databaseName).isFile()) {
        m_lastOpenFailure = ConnectFailure::NothingThere;
        throw EOleException(
            QStringLiteral("Файл базы данных не найден: %1").arg(target.databaseName));
    }
    if (target.kind == DatabaseTarget::Kind::SqliteFile) {
        const QString readOnly = SqliteWriteAccess::refusal(target.databaseName);
        if (!readOnly.isEmpty())
            throw EOleException(readOnly);
    }

    m_sqlite = target.kind == DatabaseTarget::Kind::SqliteFile;
    m_file = m_sqlite ? target.databaseName : QString();
    m_fileIdentity = m_sqlite ? fileIdentity(m_file) : 0;
    try {
        openDriver(target);
        checkTable(target);
        readSessionId();
        throwIfAbandoned();
    } catch (...) {
        close();
        throw;
    }
}

void DatabaseConnection::openDriver(const DatabaseTarget &target)
{
    QSqlError failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(target.driver, m_name);
        db.setDatabaseName(target.databaseName);
        db.setConnectOptions(target.kind == DatabaseTarget::Kind::SqliteFile
                ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000")
                : target.connectOptions);
        if (db.open())
            return;
        failure = db.lastError();
    }
    const QString driverText = scrubbed(sqlErrorText(failure));
    const QString cause = refusalCause(target, failure);
    m_lastOpenFailure = classifyConnectFailure(failure.nativeErrorCode(), failure.text());
    if (unknownName(target, failure))
        throw EOleException(unknownNameText(target.host));
    if (cause.isEmpty())
        throw EOleException(
            driverText.isEmpty() ? QStringLiteral("Соединение не установлено") : driverText);
    throw EOleException(cause + QStringLiteral(": ") + driverText);
}

// The table must be there with its two columns, and writable, before the first reading
// counts on it; both are found without a row read or written.
void DatabaseConnection::checkTable(const DatabaseTarget &target)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    if (!query.exec(TemperatureTable::kProbeRead)) {
        const QSqlError error = query.lastError();
        const QString driverText = scrubbed(sqlErrorText(error));
        if (target.kind == DatabaseTarget::Kind::SqliteFile
            && error.nativeErrorCode() == QLatin1String("26")) {
            throw EOleException(QStringLiteral("Файл %1 не является базой данных SQLite: %2")
                                    .arg(target.databaseName, driverText));
        }
        throw EOleException(
            QStringLiteral("В базе «Температура» нет таблицы Темп (Время, Темп_Улица): ")
            + driverText);
    }
    query.finish();
    if (!query.exec(TemperatureTable::kProbeWrite)) {
        throw EOleException(QStringLiteral("Таблица Темп недоступна для записи: ")
            + scrubbed(sqlErrorText(query.lastError())));
    }
    query.finish();
}

void DatabaseConnection::close()
{
    m_statements.clear();
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

qint64 DatabaseConnection::execute(const QString &text, const Bindings &bindings)
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery &query = prepared(text);
    query.finish();
    for (const auto &[name, value] : bindings)
        query.bindValue(name, value);
    const bool done = query.exec();
    throwIfAbandoned();
    if (!done) {
        remember(query);
        const QString message = failureMessage(query.lastError());
        forget(text);
        throw EOleException(message);
    }
    const qint64 changed = query.numRowsAffected();
    query.finish();
    return changed;
}

void DatabaseConnection::remember(const QSqlQuery &query)
{
    m_lastAnswer
        = { odbcSqlState(query), query.lastError().nativeErrorCode(), query.lastError().text() };
}

void DatabaseConnection::fail(const QSqlQuery &query)
{
    remember(query);
    throw EOleException(failureMessage(query.lastError()));
}

// A file or folder made read-only while linked fails every write with SQLite's own words,
// which name neither: the operator is told which one, and whose rights are missing.
QString DatabaseConnection::failureMessage(const QSqlError &error) const
{
    const QString words = scrubbed(sqlErrorText(error));
    const QString readOnly = m_sqlite ? SqliteWriteAccess::refusal(m_file) : QString();
    return readOnly.isEmpty() ? words : readOnly + QStringLiteral(" (") + words + QLatin1Char(')');
}

bool DatabaseConnection::stillThere() const
{
    return !m_sqlite || (m_fileIdentity != 0 && fileIdentity(m_file) == m_fileIdentity);
}

// A statement of no consequence, to tell a refused statement from a lost connection.
bool DatabaseConnection::answers()
{
    if (!isOpen())
        return false;
    QSqlQuery probe(QSqlDatabase::database(m_name, false));
    probe.setForwardOnly(true);
    return probe.exec(QStringLiteral("SELECT 1")) && probe.next();
}

void DatabaseConnection::throwIfAbandoned() const
{
    if (m_abandoned && m_abandoned->abandoned.load()) {
        m_abandoned->returned.store(true);
        throw EOleException(QStringLiteral("Соединение оставлено: сервер не отвечал"));
    }
}

void DatabaseConnection::readSessionId()
{
    m_sessionId = 0;
    const QString query = m_batchDialect == TemperatureTable::BatchDialect::PostgreSql
        ? QStringLiteral("SELECT pg_backend_pid()")
        : m_batchDialect == TemperatureTable::BatchDialect::SqlServer
        ? QStringLiteral("SELECT @@SPID")
        : QString();
    if (query.isEmpty())
        return;
    QSqlQuery probe(QSqlDatabase::database(m_name, false));
    probe.setForwardOnly(true);
    if (probe.exec(query) && probe.next())
        m_sessionId = probe.value(0).toLongLong();
}

bool DatabaseConnection::sessionGone(qint64 session)
{
    if (session == 0 || !isOpen())
        return true;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    const bool postgres = m_batchDialect == TemperatureTable::BatchDialect::PostgreSql;
    const QString id = QString::number(session);
    // Asking may be refused (no right to end others' sessions): looking is what decides.
    query.exec(postgres ? QStringLiteral("SELECT pg_terminate_backend(%1)").arg(id)
                        : QStringLiteral("KILL %1").arg(id));
    query.finish();
    const QString look = postgres
        ? QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(id)
        : QStringLiteral("SELECT count(*) FROM sys.dm_exec_sessions WHERE session_id = %1").arg(id);
    if (!query.exec(look) || !query.next())
        return true; // nothing to look at: the driver's own timeout is all there is
    return query.value(0).toLongLong() == 0;
}

StatementFailure DatabaseConnection::lastFailure()
{
    if (m_abandoned && m_abandoned->abandoned.load())
        return StatementFailure::Outage;
    if (!isOpen() || !stillThere())
        return StatementFailure::Outage;
    const StatementFailure failure = classifyFailure(m_batchDialect, m_sqlite, m_lastAnswer);
    // A connection that no longer answers explains any words that came with its failure.
    if (failure != StatementFailure::Outage && !answers())
        return StatementFailure::Outage;
    return failure;
}

// A statement with two texts in it, %1 and %2: where the server takes batches as literals (no
// preparing, one request), bound values otherwise.
bool DatabaseConnection::runWithTexts(
    QSqlQuery &query, const QString &statement, const QString &first, const QString &second)
{
    if (takesBatches()) {
        return query.exec(statement.arg(TemperatureTable::literal(m_batchDialect, first),
            TemperatureTable::literal(m_batchDialect, second)));
    }
    query.prepare(statement.arg(QStringLiteral("?"), QStringLiteral("?")));
    query.addBindValue(first);
    query.addBindValue(second);
    return query.exec();
}

qint64 DatabaseConnection::rowsAt(const QString &time, const QString &t1)
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    const QString count
        = QStringLiteral("SELECT count(*) FROM Темп WHERE Время = %1 AND Темп_Улица = %2");
    const bool read = runWithTexts(query, count, time, t1) && query.next();
    throwIfAbandoned();
    if (!read)
        fail(query);
    return query.value(0).toLongLong();
}

QString DatabaseConnection::oldestTime()
{
    const QVariant time = singleValue(TemperatureTable::kOldestTime);
    if (time.isNull())
        return {};
    // A time kept as text (SQLite) is looked for as it is written, whatever its form: a row
    // written by another program need not be in Pirolan's.
    return time.metaType().id() == QMetaType::QDateTime
        ? TemperatureTable::timeText(time.toDateTime())
        : time.toString();
}

qint64 DatabaseConnection::rowsAtTime(const QString &time)
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    const QString count = QStringLiteral("SELECT count(*) FROM Темп WHERE Время = %1");
    bool read = false;
    if (takesBatches()) {
        read = query.exec(count.arg(TemperatureTable::literal(m_batchDialect, time)));
    } else {
        query.prepare(count.arg(QStringLiteral("?")));
        query.addBindValue(time);
        read = query.exec();
    }
    read = read && query.next();
    throwIfAbandoned();
    if (!read)
        fail(query);
    return query.value(0).toLongLong();
}

qint64 DatabaseConnection::rowCount()
{
    return singleValue(TemperatureTable::kRowCount).toLongLong();
}

QVariant DatabaseConnection::singleValue(const QString &statement)
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    const bool read = query.exec(statement) && query.next();
    throwIfAbandoned();
    if (!read)
        fail(query);
    return query.value(0);
}

QList<QPair<qint64, double>> DatabaseConnection::history(
    const QString &since, const QString &before, int most)
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    // The newest rows first, so a table larger than most gives the latest span; every server
    // has its own way to say "the first most rows".
    const bool sqlServer = m_batchDialect == TemperatureTable::BatchDialect::SqlServer;
    const QString select = QStringLiteral("SELECT %1Время, Темп_Улица FROM Темп WHERE Время >= %2 "
                                          "AND Время < %3 ORDER BY Время DESC%4")
                               .arg(sqlServer ? QStringLiteral("TOP %1 ").arg(most) : QString(),
                                   QStringLiteral("%1"), QStringLiteral("%2"),
                                   sqlServer ? QString() : QStringLiteral(" LIMIT %1").arg(most));
    if (!runWithTexts(query, select, since, before))
        fail(query);
    QList<QPair<qint64, double>> rows;
    while (query.next()) {
        const QVariant time = query.value(0);
        QDateTime moment = time.metaType().id() == QMetaType::QDateTime
            ? time.toDateTime()
            : QDateTime::fromString(time.toString(), Qt::ISODateWithMs);
        bool isNumber = false;
        const double t1 = query.value(1)
                              .toString()
                              .trimmed()
                              .replace(QLatin1Char(','), QLatin1Char('.'))
                              .toDouble(&isNumber);
        if (moment.isValid() && isNumber)
            rows.append({ moment.toMSecsSinceEpoch(), t1 });
    }
    std::reverse(rows.begin(), rows.end());
    return rows;
}

qint64 DatabaseConnection::executeBatch(const QString &text)
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    // Not prepared: the driver sends it as one batch, with no preparing or unpreparing.
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    bool done = query.exec(text);
    const qint64 changed = done ? query.numRowsAffected() : -1;
    // An error in a later statement of the batch comes with a later answer.
    while (done && query.nextResult()) { }
    throwIfAbandoned();
    if (!done || query.lastError().isValid())
        fail(query);
    return changed;
}

void DatabaseConnection::beginTransaction()
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.transaction()) {
        m_lastAnswer = { {}, db.lastError().nativeErrorCode(), db.lastError().text() };
        throw EOleException(failureMessage(db.lastError()));
    }
}

void DatabaseConnection::commit()
{
    if (!isOpen())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    for (auto &entry : m_statements)
        entry.second->finish();
    const bool committed = db.commit();
    throwIfAbandoned();
    if (!committed) {
        m_lastAnswer = { {}, db.lastError().nativeErrorCode(), db.lastError().text() };
        const QString message = failureMessage(db.lastError());
        db.rollback();
        throw EOleException(message);
    }
}

void DatabaseConnection::rollback()
{
    if (isOpen())
        QSqlDatabase::database(m_name, false).rollback();
}

// Each statement text is prepared once per connection and reused: preparing it again for
// every reading would cost a round trip to the server each time.
QSqlQuery &DatabaseConnection::prepared(const QString &text)
{
    for (auto &[preparedText, query] : m_statements) {
        if (preparedText == text)
            return *query;
    }
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_name, false));
    query->setForwardOnly(true);
    if (!query->prepare(text))
        fail(*query);
    m_statements.emplace_back(text, std::move(query));
    return *m_statements.back().second;
}

// A statement that failed is prepared afresh next time (the connection may have been reset).
void DatabaseConnection::forget(const QString &text)
{
    std::erase_if(m_statements, [&](const auto &entry) { return entry.first == text; });
}

// Drivers have no business repeating the password, but make sure it never reaches a text.
QString DatabaseConnection::scrubbed(QString message) const
{
    if (m_password.size() >= 3)
        message.replace(m_password, QStringLiteral("***"));
    return message;
}
