// SPDX-License-Identifier: MIT
#include "outbox.h"

#include <pirolan/pirolanerror.h>

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString nextName()
{
    static QAtomicInt counter;
    return QStringLiteral("outbox-%1").arg(counter.fetchAndAddRelaxed(1));
}

const QString kStore = QStringLiteral("store");
const QString kDelete = QStringLiteral("delete");

Outbox::Entry entryOf(const QSqlQuery &query)
{
    Outbox::Entry entry;
    entry.id = query.value(0).toLongLong();
    const bool store = query.value(1).toString() == kStore;
    entry.statement = { store ? TemperatureTable::Statement::Kind::Store
                              : TemperatureTable::Statement::Kind::DeleteOldest,
        query.value(2).toString(), query.value(3).toString() };
    entry.attempts = query.value(4).toInt();
    return entry;
}

} // namespace

Outbox::Outbox(QString path, qint64 limitBytes)
    : m_path(std::move(path))
    , m_name(nextName())
    , m_limitBytes(limitBytes)
{ }

Outbox::~Outbox()
{
    close();
}

void Outbox::open()
{
    if (m_open)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: не удалось создать папку").arg(m_path));
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(m_path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            failure = db.lastError().text();
    }
    if (!failure.isNull()) {
        QSqlDatabase::removeDatabase(m_name);
        throw EDatabaseError(QStringLiteral("Очередь показаний %1: %2").arg(m_path, failure));
    }
    m_open = true;
    try {
        // The write-ahead log, written through to the disk at every commit.
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY "
                            "AUTOINCREMENT, kind TEXT NOT NULL, time TEXT, t1 TEXT, attempts "
                            "INTEGER NOT NULL DEFAULT 0)"));
        exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS quarantine (id INTEGER PRIMARY KEY, "
                           "kind TEXT NOT NULL, time TEXT, t1 TEXT, reason TEXT, set_aside TEXT)"));
        exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value INTEGER)"));
        QSqlQuery count(
            QStringLiteral("SELECT count(*) FROM outbox"), QSqlDatabase::database(m_name, false));
        m_count = count.next() ? count.value(0).toLongLong() : 0;
    } catch (...) {
        close();
        throw;
    }
}

void Outbox::close()
{
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_open = false;
}

void Outbox::exec(const QString &statement) const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.exec(statement))
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: %2").arg(m_path, query.lastError().text()));
}

qint64 Outbox::append(const std::vector<TemperatureTable::Statement> &statements, bool markInFlight)
{
    if (!m_open)
        throw EDatabaseError(QStringLiteral("Очередь показаний %1 не открыта").arg(m_path));
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    const auto fail = [&](const QSqlError &error) {
        db.rollback();
        throw EDatabaseError(QStringLiteral("Очередь показаний %1: %2").arg(m_path, error.text()));
    };
    if (!db.transaction())
        fail(db.lastError());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO outbox (kind, time, t1) VALUES (?, ?, ?)"));
    for (const TemperatureTable::Statement &statement : statements) {
        const bool store = statement.kind == TemperatureTable::Statement::Kind::Store;
        insert.addBindValue(store ? kStore : kDelete);
        insert.addBindValue(store ? QVariant(statement.time) : QVariant());
        insert.addBindValue(store ? QVariant(statement.t1) : QVariant());
        if (!insert.exec())
            fail(insert.lastError());
        m_lastId = insert.lastInsertId().toLongLong();
    }
    if (markInFlight) {
        QSqlQuery mark(db);
        mark.prepare(
            QStringLiteral("INSERT OR REPLACE INTO state (key, value) VALUES ('in_flight', ?)"));
        mark.addBindValue(m_lastId);
        if (!mark.exec())
            fail(mark.lastError());
    }
    if (!db.commit())
        fail(db.lastError());
    m_count += qint64(statements.size());
    const qint64 before = m_count;
    trim();
    return before - m_count;
}

// Past the limit the oldest tenth goes, so trimming is rare. The limit counts the statements
// waiting, each at the size a reading takes in the file, and not what was set aside.
void Outbox::trim()
{
    if (m_count * kBytesPerStatement <= m_limitBytes)
        return;
    const qint64 drop = std::max<qint64>(1, m_count / 10);
    QSqlQuery remove(QSqlDatabase::database(m_name, false));
    remove.prepare(QStringLiteral(
        "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox ORDER BY id LIMIT ?)"));
    remove.addBindValue(drop);
    if (remove.exec())
        m_count -= remove.numRowsAffected();
}

std::vector<Outbox::Entry> Outbox::head(std::size_t most) const
{
    return select(QStringLiteral("ORDER BY id LIMIT ?"), qint64(most));
}

std::vector<Outbox::Entry> Outbox::upTo(qint64 id) const
{
    return select(QStringLiteral("WHERE id <= ? ORDER BY id"), id);
}

// The statements the clause picks, its one value bound, in order.
std::vector<Outbox::Entry> Outbox::select(const QString &clause, qint64 bound) const
{
    std::vector<Entry> entries;
    if (!m_open)
        return entries;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, kind, time, t1, attempts FROM outbox ") + clause);
    query.addBindValue(bound);
    if (!query.exec())
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: %2").arg(m_path, query.lastError().text()));
    while (query.next())
        entries.push_back(entryOf(query));
    return entries;
}

void Outbox::markInFlight(qint64 lastId)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO state (key, value) VALUES ('in_flight', ?)"));
    query.addBindValue(lastId);
    if (!query.exec())
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: %2").arg(m_path, query.lastError().text()));
}

qint64 Outbox::inFlight() const
{
    if (!m_open)
        return 0;
    QSqlQuery query(QStringLiteral("SELECT value FROM state WHERE key = 'in_flight'"),
        QSqlDatabase::database(m_name, false));
    return query.next() ? query.value(0).toLongLong() : 0;
}

void Outbox::delivered(qint64 lastId)
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    const auto durableAgain
        = qScopeGuard([&db] { QSqlQuery(QStringLiteral("PRAGMA synchronous=FULL"), db); });
    db.transaction();
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE id <= ?"));
    remove.addBindValue(lastId);
    const bool removed = remove.exec();
    const qint64 gone = remove.numRowsAffected();
    QSqlQuery(QStringLiteral("DELETE FROM state WHERE key = 'in_flight'"), db);
    if (!removed || !db.commit()) {
        db.rollback();
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: %2").arg(m_path, remove.lastError().text()));
    }
    m_count -= gone;
}

void Outbox::setAside(const Entry &entry, const QString &reason)
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    db.transaction();
    QSqlQuery move(db);
    move.prepare(QStringLiteral("INSERT INTO quarantine (id, kind, time, t1, reason, set_aside) "
                                "SELECT id, kind, time, t1, ?, ? FROM outbox WHERE id = ?"));
    move.addBindValue(reason);
    move.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    move.addBindValue(entry.id);
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"));
    remove.addBindValue(entry.id);
    if (!move.exec() || !remove.exec() || !db.commit()) {
        db.rollback();
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: не удалось отложить показание").arg(m_path));
    }
    m_count -= remove.numRowsAffected();
}

void Outbox::countAttempt(const Entry &entry)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.prepare(QStringLiteral("UPDATE outbox SET attempts = attempts + 1 WHERE id = ?"));
    query.addBindValue(entry.id);
    if (!query.exec())
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: %2").arg(m_path, query.lastError().text()));
}

qint64 Outbox::setAsideCount() const
{
    QSqlQuery query(
        QStringLiteral("SELECT count(*) FROM quarantine"), QSqlDatabase::database(m_name, false));
    return query.next() ? query.value(0).toLongLong() : 0;
}
