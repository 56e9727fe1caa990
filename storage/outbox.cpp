// SPDX-License-Identifier: MIT
#include "outbox.h"

#include "fileidentity.h"

#include <pirolan/pirolanerror.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Each Outbox gets its own Qt connection name (outbox-0, outbox-1, ...), so several outboxes in
// one process never share or remove each other's connection; the atomic counter keeps names
// distinct across threads.
QString nextName()
{
    static QAtomicInt counter;
    return QStringLiteral("outbox-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Values of the kind column; entryOf and the inserts must agree on them.
const QString kStore = QStringLiteral("store");
const QString kDelete = QStringLiteral("delete");

// Reads a row in the column order id, kind, time, t1, attempts that select() and entriesFor() use;
// any kind other than "store" is read as DeleteOldest.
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

// The folder and the file are the user's alone whatever the umask: the readings and the
// event log are nobody else's business. A folder that is there already is left as it is.
bool makePrivate(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // Creates the folder's parents with default modes, then the folder itself with 0700;
        // EEXIST is accepted in case the folder appears between the check and the mkdir.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
            return false;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // The 0600 mode applies only when the file is created here; a file that exists keeps its mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// Nothing is opened yet; the connection name is fixed for the object's life.
Outbox::Outbox(QString path, qint64 limitBytes)
    : m_path(std::move(path))
    , m_name(nextName())
    , m_limitBytes(limitBytes)
{ }

Outbox::~Outbox()
{
    // Removes the named connection, so a destroyed Outbox leaves no Qt connection behind.
    close();
}

void Outbox::fail(const QString &reason) const
{
    throw EDatabaseError(QStringLiteral("Очередь показаний %1: %2").arg(m_path, reason));
}

void Outbox::openConnection(bool readOnly)
{
    QString failure;
    {
        // The handle lives only inside this block, so it is released before removeDatabase, which
        // Qt expects when no handle to the connection remains.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(m_path);
        db.setConnectOptions(readOnly
                ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY")
                : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            failure = db.lastError().text();
    }
    // failure is assigned only when open fails, so success leaves it null; on failure the
    // connection is removed before throwing, so a later open can add it again under the same name.
    if (!failure.isNull()) {
        QSqlDatabase::removeDatabase(m_name);
        fail(failure);
    }
    // A true m_open promises a registered, open connection; close() resets it.
    m_open = true;
}

void Outbox::open()
{
    // Opening twice is a no-op; the first target count and file identity stand.
    if (m_open)
        return;
    if (!makePrivate(m_path))
        throw EDatabaseError(
            QStringLiteral("Очередь показаний %1: не удалось создать папку").arg(m_path));
    openConnection(false);
    // Recorded right after opening, so stillThere() can tell later whether the path still leads to
    // this very file.
    m_fileIdentity = fileIdentity(m_path);
    try {
        // The write-ahead log, written through to the disk at every commit.
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY "
                            "AUTOINCREMENT, kind TEXT NOT NULL, time TEXT, t1 TEXT, attempts "
                            "INTEGER NOT NULL DEFAULT 0, target TEXT)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS quarantine (id INTEGER PRIMARY KEY, "
                            "kind TEXT NOT NULL, time TEXT, t1 TEXT, reason TEXT, set_aside TEXT, "
                            "target TEXT)"));
        // Per-target marks, keyed by keyFor(): in_flight, in_flight_oldest and delete_pending.
        exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value INTEGER)"));
        // An outbox of the earlier format: its statements' database was not recorded.
        const QSqlDatabase db = QSqlDatabase::database(m_name, false);
        // A table from before the target column gets it added; its rows keep a NULL target, which
        // "target IS ?" with a non-null value never matches until assignUnknown() gives them one.
        for (const QString &table : { QStringLiteral("outbox"), QStringLiteral("quarantine") }) {
            if (!db.record(table).contains(QStringLiteral("target")))
                exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN target TEXT").arg(table));
        }
        exec(QStringLiteral("CREATE INDEX IF NOT EXISTS outbox_target ON outbox (target, id)"));
        // Loads m_count and m_countedUpTo for the current target, which may still be the empty one
        // if setTarget() has not run.
        countForTarget();
    } catch (...) {
        // Any failure after the connection opened removes it again and leaves m_open false before
        // the error goes on.
        close();
        throw;
    }
}

// Setting the file up takes it whole for a moment, which SQLite's busy wait does not cover:
// the one who writes sets it up, the one who delivers only opens what is there.
void Outbox::openSetUp()
{
    if (m_open)
        return;
    // The delivering side never creates the file or its tables; it needs open() to have run first
    // on the writing side.
    if (!QFileInfo(m_path).isFile())
        fail(QStringLiteral("файла ещё нет"));
    openConnection(false);
    m_fileIdentity = fileIdentity(m_path);
    try {
        // synchronous is a per-connection setting, so it is set again here; the WAL journal mode
        // chosen by open() stays recorded in the file.
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        countForTarget();
    } catch (...) {
        close();
        throw;
    }
}

void Outbox::openReadOnly()
{
    if (m_open)
        return;
    if (!QFileInfo(m_path).isFile())
        fail(QStringLiteral("файла нет"));
    // No target count and no file identity are taken, so stillThere() stays false for a read-only
    // outbox.
    openConnection(true);
}

void Outbox::close()
{
    // Closing an outbox that is not open, or closing twice, does nothing.
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_open = false;
}

bool Outbox::stillThere() const
{
    // False when closed, when the identity was not read at open, or when the path now leads to a
    // different file or none.
    return m_open && m_fileIdentity != 0 && fileIdentity(m_path) == m_fileIdentity;
}

void Outbox::exec(const QString &statement) const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.exec(statement))
        fail(query.lastError().text());
}

QString Outbox::keyFor(const char *what) const
{
    // For example "in_flight:" plus the target, so each target keeps its own marks in the one
    // state table.
    return QLatin1String(what) + QLatin1Char(':') + m_target;
}

void Outbox::setState(const QString &key, const QVariant &value)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    // An invalid QVariant deletes the key rather than storing NULL, so a mark is either present
    // with a value or absent.
    if (value.isValid()) {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO state (key, value) VALUES (?, ?)"));
        query.addBindValue(key);
        query.addBindValue(value);
    } else {
        query.prepare(QStringLiteral("DELETE FROM state WHERE key = ?"));
        query.addBindValue(key);
    }
    if (!query.exec())
        fail(query.lastError().text());
}

// Throws when the file cannot be read: "no mark" must never be taken from a failed read.
QVariant Outbox::state(const QString &key) const
{
    if (!m_open)
        fail(QStringLiteral("не открыта"));
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.prepare(QStringLiteral("SELECT value FROM state WHERE key = ?"));
    query.addBindValue(key);
    if (!query.exec())
        fail(query.lastError().text());
    // An invalid QVariant means no row; callers read that as no mark.
    return query.next() ? query.value(0) : QVariant();
}

void Outbox::countForTarget()
{
    QSqlQuery count(QSqlDatabase::database(m_name, false));
    // "IS ?" also compares NULL safely; m_target is never null, so rows without a target are not
    // counted; max(id) of no rows is NULL, read as 0.
    count.prepare(QStringLiteral("SELECT count(*), max(id) FROM outbox WHERE target IS ?"));
    count.addBindValue(m_target);
    if (!count.exec() || !count.next())
        fail(count.lastError().text());
    m_count = count.value(0).toLongLong();
    m_countedUpTo = count.value(1).toLongLong();
}

qint64 Outbox::countTakenBefore(const QString &timeText) const
{
    QSqlQuery count(QSqlDatabase::database(m_name, false));
    count.setForwardOnly(true);
    // Counts the statements queued before the first one whose time is at or after timeText; with
    // no such statement the coalesce falls back to the largest 64-bit id, so all of the target's
    // statements count. Example: ids 1 to 5 with times 10:00 to 14:00 and timeText 12:00 give
    // min(id) 3, hence 2.
    count.prepare(QStringLiteral(
        "SELECT count(*) FROM outbox WHERE target IS ? AND id < coalesce((SELECT min(id) FROM "
        "outbox WHERE target IS ? AND time >= ?), 9223372036854775807)"));
    count.addBindValue(m_target);
    count.addBindValue(m_target);
    count.addBindValue(timeText);
    if (!count.exec() || !count.next())
        fail(count.lastError().text());
    return count.value(0).toLongLong();
}

void Outbox::noteAppended(qint64 count, qint64 lastId)
{
    // Rows at or below m_countedUpTo were already in the total countForTarget() read, so only rows
    // beyond it are added. Example: counted up to 40, rows ending at 42 add; rows ending at 38 do
    // not.
    if (lastId > m_countedUpTo)
        m_count += count;
}

void Outbox::setTarget(const QString &target)
{
    // A null target becomes the empty string so every "target IS ?" binds a value, never NULL.
    m_target = target.isNull() ? QStringLiteral("") : target;
    if (!m_open)
        return;
    // The count is per target, so switching targets reloads it from the file when open.
    countForTarget();
}

// Runs write inside one durable transaction: all of it reaches the disk, or none.
void Outbox::inTransaction(const std::function<void()> &write)
{
    if (!m_open)
        fail(QStringLiteral("не открыта"));
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.transaction())
        fail(db.lastError().text());
    try {
        // A throw from write, or a failed commit, rolls back everything write did and rethrows.
        write();
        if (!db.commit())
            fail(db.lastError().text());
    } catch (...) {
        db.rollback();
        throw;
    }
}

void Outbox::insert(const std::vector<TemperatureTable::Statement> &statements)
{
    QSqlQuery insert(QSqlDatabase::database(m_name, false));
    insert.prepare(
        QStringLiteral("INSERT INTO outbox (kind, time, t1, target) VALUES (?, ?, ?, ?)"));
    for (const TemperatureTable::Statement &statement : statements) {
        const bool store = statement.kind == TemperatureTable::Statement::Kind::Store;
        insert.addBindValue(store ? kStore : kDelete);
        insert.addBindValue(store ? QVariant(statement.time) : QVariant());
        insert.addBindValue(store ? QVariant(statement.t1) : QVariant());
        insert.addBindValue(m_target);
        if (!insert.exec())
            fail(insert.lastError().text());
        // Left at the last row's id, which append() can store as the in-flight mark; an empty
        // batch leaves it unchanged.
        m_lastId = insert.lastInsertId().toLongLong();
    }
}

// Counts what was appended, and trims past the limit; returns how many were dropped.
qint64 Outbox::appended(std::size_t statements)
{
    m_count += qint64(statements);
    const qint64 before = m_count;
    trim();
    // Example: 1000 waiting and over the limit, trim() drops 100, so 100 is returned; within the
    // limit it returns 0.
    return before - m_count;
}

qint64 Outbox::append(const std::vector<TemperatureTable::Statement> &statements, bool markInFlight,
    std::optional<bool> deletePending)
{
    // Written into a file nobody would ever read again, a reading would be lost.
    if (m_open && !stillThere())
        fail(QStringLiteral("файл удалён или подменён"));
    inTransaction([&] {
        insert(statements);
        if (markInFlight)
            setState(keyFor("in_flight"), m_lastId);
        // An empty optional leaves the delete_pending mark alone; true sets it to 1, false removes
        // it in the same transaction as the insert.
        if (deletePending)
            setState(keyFor("delete_pending"), *deletePending ? QVariant(1) : QVariant());
    });
    // Counting and trimming happen only after the commit, so a failed write changes neither
    // m_count nor the file.
    return appended(statements.size());
}

void Outbox::settlePendingDelete()
{
    // Queues a DeleteOldest and clears the mark in one transaction, so a crash cannot leave both
    // or neither.
    if (deletePending())
        append({ { TemperatureTable::Statement::Kind::DeleteOldest } }, false, false);
}

bool Outbox::deletePending() const
{
    return state(keyFor("delete_pending")).isValid();
}

// Past the limit the oldest tenth goes, so trimming is rare. The limit counts the statements
// waiting, each at the size a reading takes in the file, and not what was set aside.
void Outbox::trim()
{
    if (m_count * kBytesPerStatement <= m_limitBytes)
        return;
    // At least one statement goes, so a small outbox over the limit still shrinks; 1000 waiting
    // drops 100, 5 waiting drops 1.
    const qint64 drop = std::max<qint64>(1, m_count / 10);
    QSqlQuery remove(QSqlDatabase::database(m_name, false));
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE id IN (SELECT id FROM outbox WHERE "
                                  "target IS ? ORDER BY id LIMIT ?)"));
    remove.addBindValue(m_target);
    remove.addBindValue(drop);
    // A failed delete leaves m_count as it was, and no error is raised.
    if (remove.exec())
        m_count -= remove.numRowsAffected();
}

std::vector<Outbox::Entry> Outbox::head(std::size_t most) const
{
    // The target's oldest statements, at most "most" of them.
    return select(QStringLiteral("ORDER BY id LIMIT ?"), qint64(most));
}

std::vector<Outbox::Entry> Outbox::upTo(qint64 id) const
{
    // Every statement of the target up to and including id, oldest first.
    return select(QStringLiteral("AND id <= ? ORDER BY id"), id);
}

// The statements of this target the clause picks, its one value bound, in order.
std::vector<Outbox::Entry> Outbox::select(const QString &clause, qint64 bound) const
{
    std::vector<Entry> entries;
    if (!m_open)
        fail(QStringLiteral("не открыта"));
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    // The clause must hold exactly one placeholder, for the bound value, after the one for the
    // target.
    query.prepare(
        QStringLiteral("SELECT id, kind, time, t1, attempts FROM outbox WHERE target IS ? ")
        + clause);
    query.addBindValue(m_target);
    query.addBindValue(bound);
    if (!query.exec())
        fail(query.lastError().text());
    while (query.next())
        entries.push_back(entryOf(query));
    return entries;
}

void Outbox::markInFlight(qint64 lastId, const QString &oldest)
{
    inTransaction([&] {
        setState(keyFor("in_flight"), lastId);
        // Both marks change in one transaction; an empty oldest removes the in_flight_oldest key.
        setState(keyFor("in_flight_oldest"), oldest.isEmpty() ? QVariant() : QVariant(oldest));
    });
}

QString Outbox::inFlightOldest() const
{
    // Empty when no mark is set.
    return state(keyFor("in_flight_oldest")).toString();
}

qint64 Outbox::inFlight() const
{
    // 0 when no mark is set, since an invalid QVariant converts to 0.
    return state(keyFor("in_flight")).toLongLong();
}

void Outbox::delivered(qint64 lastId)
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    // Lowers durability only for this delete; the guard sets FULL again on every way out, the
    // throw included.
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    const auto durableAgain
        = qScopeGuard([&db] { QSqlQuery(QStringLiteral("PRAGMA synchronous=FULL"), db); });
    db.transaction();
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE target IS ? AND id <= ?"));
    remove.addBindValue(m_target);
    remove.addBindValue(lastId);
    const bool removed = remove.exec();
    const qint64 gone = remove.numRowsAffected();
    QSqlQuery unmark(db);
    unmark.prepare(QStringLiteral("DELETE FROM state WHERE key IN (?, ?)"));
    unmark.addBindValue(keyFor("in_flight"));
    unmark.addBindValue(keyFor("in_flight_oldest"));
    // The rows and the in-flight marks go in one transaction, so a crash leaves either both still
    // there or both gone.
    if (!removed || !unmark.exec() || !db.commit()) {
        db.rollback();
        fail(remove.lastError().text());
    }
    // m_count shrinks only once the commit has gone through.
    m_count -= gone;
}

void Outbox::setAside(const Entry &entry, const QString &reason)
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    db.transaction();
    QSqlQuery move(db);
    move.prepare(
        QStringLiteral("INSERT INTO quarantine (id, kind, time, t1, reason, set_aside, target) "
                       "SELECT id, kind, time, t1, ?, ?, target FROM outbox WHERE id = ?"));
    move.addBindValue(reason);
    move.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    move.addBindValue(entry.id);
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"));
    remove.addBindValue(entry.id);
    if (!move.exec() || !remove.exec() || !db.commit()) {
        db.rollback();
        fail(QStringLiteral("не удалось отложить показание"));
    }
    // Rows removed, 0 if the entry was already gone, so the count cannot drop twice for one entry.
    m_count -= remove.numRowsAffected();
}

// For a statement never queued: SQLite picks the id, and m_count is untouched because nothing left
// the outbox.
void Outbox::setAside(const TemperatureTable::Statement &statement, const QString &reason)
{
    QSqlQuery insert(QSqlDatabase::database(m_name, false));
    insert.prepare(QStringLiteral("INSERT INTO quarantine (id, kind, time, t1, reason, set_aside, "
                                  "target) VALUES (NULL, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(
        statement.kind == TemperatureTable::Statement::Kind::Store ? kStore : kDelete);
    insert.addBindValue(statement.time);
    insert.addBindValue(statement.t1);
    insert.addBindValue(reason);
    insert.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    insert.addBindValue(m_target);
    if (!insert.exec())
        fail(QStringLiteral("не удалось отложить показание"));
}

qint64 Outbox::setAsideCount() const
{
    // Counts set-aside statements of every target, not just the current one; a failed query gives
    // 0.
    QSqlQuery query(
        QStringLiteral("SELECT count(*) FROM quarantine"), QSqlDatabase::database(m_name, false));
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::vector<Outbox::TargetSummary> Outbox::summary() const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    // NULL and empty targets are grouped together as ''; ordering by min(id) puts the target with
    // the oldest waiting statement first, and min/max over time skip the NULL times of delete
    // statements.
    if (!query.exec(QStringLiteral("SELECT coalesce(target, ''), count(*), min(time), max(time), "
                                   "min(id) FROM outbox GROUP BY coalesce(target, '') ORDER BY 5")))
        fail(query.lastError().text());
    std::vector<TargetSummary> targets;
    while (query.next()) {
        targets.push_back({ query.value(0).toString(), query.value(1).toLongLong(),
            query.value(2).toString(), query.value(3).toString() });
    }
    return targets;
}

std::vector<Outbox::Entry> Outbox::entriesFor(const QString &target) const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    // Works on any target, not only m_target; coalesce lets "" select both NULL and empty targets;
    // only stored readings are returned, not deletes.
    query.prepare(QStringLiteral("SELECT id, kind, time, t1, attempts FROM outbox WHERE "
                                 "coalesce(target, '') = ? AND kind = 'store' ORDER BY id"));
    query.addBindValue(target.isNull() ? QStringLiteral("") : target);
    if (!query.exec())
        fail(query.lastError().text());
    std::vector<Entry> entries;
    while (query.next())
        entries.push_back(entryOf(query));
    return entries;
}

qint64 Outbox::drop(const QString &target)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    // Removes every statement of the given target, NULL and empty targets alike for "".
    query.prepare(QStringLiteral("DELETE FROM outbox WHERE coalesce(target, '') = ?"));
    query.addBindValue(target.isNull() ? QStringLiteral("") : target);
    if (!query.exec())
        fail(query.lastError().text());
    return query.numRowsAffected();
}

qint64 Outbox::assignUnknown(const QString &target)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    // Gives every statement without a recorded target the one given, so it can be counted and
    // delivered under that target; returns how many moved.
    query.prepare(
        QStringLiteral("UPDATE outbox SET target = ? WHERE target IS NULL OR target = ''"));
    query.addBindValue(target);
    if (!query.exec())
        fail(query.lastError().text());
    return query.numRowsAffected();
}
