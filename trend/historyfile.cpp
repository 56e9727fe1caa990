// SPDX-License-Identifier: MIT
#include "historyfile.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SQLite's own result codes, as the Qt driver passes them on.
const QString kReadOnly = QStringLiteral("8");
// The corrupt and not-a-database codes are the only ones prepareSchema treats as grounds to set
// the file aside. The other codes only choose the wording reasonOf gives the operator.
const QString kCorrupt = QStringLiteral("11");
const QString kFull = QStringLiteral("13");
const QString kCannotOpen = QStringLiteral("14");
const QString kNotADatabase = QStringLiteral("26");

// What the operator can act on first, SQLite's own words after it. A failed commit comes
// without SQLite's code, with its words only.
QString reasonOf(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    const QString words = error.databaseText();
    QString reason;
    // The tests run in order and the first match wins: full disk, then read-only, then cannot
    // open. Any other error gets Qt's full text alone, with no Russian prefix in front.
    if (code == kFull || words.contains(QLatin1String("disk is full")))
        reason = QStringLiteral("диск заполнен");
    else if (code == kReadOnly || words.contains(QLatin1String("readonly database")))
        reason = QStringLiteral("файл или папка только для чтения");
    else if (code == kCannotOpen || error.type() == QSqlError::ConnectionError)
        reason = QStringLiteral("файл не открывается: нет папки или прав на запись в неё");
    return reason.isEmpty() ? error.text() : reason + QStringLiteral(" (") + error.text() + ')';
}

// The WAL is checkpointed at about 4 MB anyway; this keeps it from staying larger after a
// burst.
constexpr int kJournalSizeLimit = 4 * 1024 * 1024;

// Each call gives a new connection name, shared across every HistoryFile in the process. A
// connection being removed therefore never clashes with the new one. fetchAndAddRelaxed returns
// the old value, so the names run history-0, history-1 and on.
QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("history-%1").arg(counter.fetchAndAddRelaxed(1));
}

// This is floor division, unlike C++'s / which truncates toward zero. For value -1500 and divisor
// 1000 the quotient is -1, and -1000 is greater than -1500, so the result is -2. For 1500 the
// result is 1. Times before the epoch still fall into the right second or minute.
qint64 wholeUnits(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// This builds the column list for CREATE TABLE, with n for least, x for greatest and l for last,
// numbered from 1. For channel 1 it adds ", n1 REAL, x1 REAL, l1 REAL".
QString channelColumns()
{
    QString columns;
    for (int channel = 1; channel <= kTrendChannels; ++channel)
        columns += QStringLiteral(", n%1 REAL, x%1 REAL, l%1 REAL").arg(channel);
    return columns;
}

// rowOf reads the columns back in this order: last_ms at index 0, then for channel c counted from
// 0, n at 1+3c, x at 2+3c and l at 3+3c.
QString selectColumns()
{
    QString columns = QStringLiteral("last_ms");
    for (int channel = 1; channel <= kTrendChannels; ++channel)
        columns += QStringLiteral(", n%1, x%1, l%1").arg(channel);
    return columns;
}

// Ranges widen and the later row's last values win, as HistoryRow::merge; SQLite's min() and
// max() give NULL when either side is NULL, so each side falls back on the other.
QString upsertStatement(const QString &table)
{
    QString names = QStringLiteral("t, last_ms");
    QString places = QStringLiteral("?, ?");
    QString updates;
    for (int channel = 1; channel <= kTrendChannels; ++channel) {
        names += QStringLiteral(", n%1, x%1, l%1").arg(channel);
        places += QStringLiteral(", ?, ?, ?");
        // The l update compares against the stored last_ms, which is set later in the same SET.
        // SQLite evaluates every right side against the row as it was before the update, so the
        // order within SET does not matter.
        updates += QStringLiteral(
            "n%1 = min(coalesce(n%1, excluded.n%1), coalesce(excluded.n%1, n%1)), "
            "x%1 = max(coalesce(x%1, excluded.x%1), coalesce(excluded.x%1, x%1)), "
            "l%1 = CASE WHEN excluded.last_ms >= last_ms THEN excluded.l%1 ELSE l%1 END, ")
                       .arg(channel);
    }
    // updates ends with ", " so that last_ms can follow it directly. The placeholders are
    // positional: t at 0, last_ms at 1, then three per channel. These match the bindValue indexes
    // in upsert.
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(t) DO UPDATE SET %4"
                          "last_ms = max(last_ms, excluded.last_ms)")
        .arg(table, names, places, updates);
}

// NaN is stored as a NULL of type double, so the table holds NULL rather than NaN for a channel
// without a number. numberOf turns that NULL back into kNone.
QVariant valueOf(double number)
{
    return std::isnan(number) ? QVariant(QMetaType::fromType<double>()) : QVariant(number);
}

double numberOf(const QVariant &value)
{
    return value.isNull() ? HistoryRow::kNone : value.toDouble();
}

HistoryRow rowOf(const QSqlQuery &query)
{
    HistoryRow row;
    row.timeMs = query.value(0).toLongLong();
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        row.min[channel] = numberOf(query.value(1 + 3 * channel));
        row.max[channel] = numberOf(query.value(2 + 3 * channel));
        row.last[channel] = numberOf(query.value(3 + 3 * channel));
    }
    return row;
}

// The readings are nobody else's business: the file is its user's alone, whatever the umask.
void createPrivate(const QString &path)
{
    // Creating the file here, before SQLite does, gives it mode 0600. An existing file is only
    // opened and closed, so its mode stays as it was. A failure here is ignored and left for
    // SQLite's open to report.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

HistoryFile::HistoryFile(QString path, HistoryPeriods periods)
    : m_path(std::move(path))
    , m_periods(periods)
{ }

HistoryFile::~HistoryFile()
{
    close();
}

QString HistoryFile::setAsideName(const QString &path, qint64 nowMs)
{
    // The result is the path followed by ".unreadable-" and the local date and time to the second,
    // as yyyyMMdd-HHmmss.
    return path
        + QDateTime::fromMSecsSinceEpoch(nowMs).toString(
            QStringLiteral("'.unreadable-'yyyyMMdd-HHmmss"));
}

bool HistoryFile::open()
{
    // This is cleared on every call, so setAsidePath reports only what this call did.
    m_setAsidePath.clear();
    if (isOpen())
        return true;
    bool damaged = false;
    if (openConnection() && closedUnless(prepareSchema(&damaged)))
        return true;
    // damaged is set only for a corrupt file or one that is not a database. Other failures, such
    // as a full disk, return false and leave the file where it is.
    if (!damaged)
        return false;
    const QString why = m_error;
    // This is a second attempt on a fresh file after the rename. If it fails too, error() holds
    // both reasons, the first one followed by "; ".
    if (!setAside() || !openConnection() || !closedUnless(prepareSchema(&damaged))) {
        m_error = why + QStringLiteral("; ") + m_error;
        return false;
    }
    return true;
}

// On failure this closes the connection, so the next call reopens it rather than reuse one that
// failed. It returns its argument unchanged.
bool HistoryFile::closedUnless(bool succeeded)
{
    if (!succeeded)
        close();
    return succeeded;
}

bool HistoryFile::openConnection()
{
    close();
    createPrivate(m_path);
    const QString name = nextConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        if (!db.open()) {
            m_error = reasonOf(db.lastError());
            // The handle is released before removeDatabase, since Qt expects no QSqlDatabase copy
            // to still refer to a connection it removes.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return false;
        }
    }
    m_connection = name;
    return true;
}

// On failure the connection is closed by the caller, once no query of this function holds it.
bool HistoryFile::prepareSchema(bool *damaged)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    const auto run = [&](const QString &statement) {
        if (query.exec(statement))
            return true;
        const QString code = query.lastError().nativeErrorCode();
        *damaged = code == kCorrupt || code == kNotADatabase;
        return fail(query.lastError());
    };
    if (!run(QStringLiteral("PRAGMA quick_check")))
        return false;
    // quick_check returns a single row "ok" when it finds nothing wrong. Otherwise its rows
    // describe problems, and only the first is kept as the error.
    if (query.next() && query.value(0).toString() != QLatin1String("ok")) {
        *damaged = true;
        m_error = query.value(0).toString();
        return false;
    }
    const QString columns = QStringLiteral("(t INTEGER PRIMARY KEY, last_ms INTEGER NOT NULL")
        + channelColumns() + QLatin1Char(')');
    // The statements run in order and stop at the first failure. Both tables share one column
    // layout, so aged rows move between them unchanged.
    return run(QStringLiteral("PRAGMA journal_mode=WAL"))
        && run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        && run(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kJournalSizeLimit))
        && run(QStringLiteral("CREATE TABLE IF NOT EXISTS seconds ") + columns)
        && run(QStringLiteral("CREATE TABLE IF NOT EXISTS minutes ") + columns);
}

// The damaged file and its journal keep their contents under the new name, for whoever
// wants to look; the trend starts again from nothing.
bool HistoryFile::setAside()
{
    close();
    const QString aside = setAsideName(m_path, QDateTime::currentMSecsSinceEpoch());
    // The -wal and -shm companions follow the main file under the same new name. Only the main
    // file's rename is checked.
    for (const QString &suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (QFile::exists(m_path + suffix))
            QFile::rename(m_path + suffix, aside + suffix);
    }
    QFile file(m_path);
    if (!file.rename(aside)) {
        m_error
            = QStringLiteral("не удалось переименовать в %1: %2").arg(aside, file.errorString());
        return false;
    }
    // This is set only once the main file is renamed. openConnection then creates a new empty file
    // at m_path.
    m_setAsidePath = aside;
    return true;
}

void HistoryFile::close()
{
    // A call with nothing open does nothing, so close runs freely before opening and in the
    // destructor.
    if (m_connection.isEmpty())
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

bool HistoryFile::fail(const QSqlError &error)
{
    m_error = reasonOf(error);
    return false;
}

bool HistoryFile::write(const std::vector<HistoryRow> &rows)
{
    if (!isOpen() && !open())
        return false;
    return closedUnless(upsert(QStringLiteral("seconds"), rows, 1));
}

// unitS: 1 for the seconds table, 60 for the minutes table; a row's key is its unit's number.
bool HistoryFile::upsert(const QString &table, const std::vector<HistoryRow> &rows, qint64 unitS)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // All rows go into one transaction. A failure at any row rolls back the whole batch, so the
    // table never keeps half of a write.
    if (!db.transaction())
        return fail(db.lastError());
    QSqlQuery query(db);
    if (!query.prepare(upsertStatement(table))) {
        const QSqlError error = query.lastError();
        db.rollback();
        return fail(error);
    }
    for (const HistoryRow &row : rows) {
        // The key is the row's second, floored, then floored again to the unit. A timeMs of 125500
        // gives second 125, and with unitS 60 it gives minute 2.
        query.bindValue(0, wholeUnits(wholeUnits(row.timeMs, 1000), unitS));
        query.bindValue(1, row.timeMs);
        for (int channel = 0; channel < kTrendChannels; ++channel) {
            query.bindValue(2 + 3 * channel, valueOf(row.min[channel]));
            query.bindValue(3 + 3 * channel, valueOf(row.max[channel]));
            query.bindValue(4 + 3 * channel, valueOf(row.last[channel]));
        }
        if (!query.exec()) {
            const QSqlError error = query.lastError();
            // finish() releases the statement before rollback, so no active query is left holding
            // the transaction.
            query.finish();
            db.rollback();
            return fail(error);
        }
    }
    query.finish();
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return fail(error);
    }
    return true;
}

bool HistoryFile::age(qint64 nowMs)
{
    if (!isOpen() && !open())
        return false;
    return closedUnless(moveAgedRows(nowMs));
}

bool HistoryFile::moveAgedRows(qint64 nowMs)
{
    const qint64 nowS = wholeUnits(nowMs, 1000);
    // The cut falls on a minute boundary, counted in seconds. With nowS 200000 and secondsKeptS
    // 172800, the difference is 27200, minute 453, so seconds from 27180 on stay. Only whole
    // minutes move.
    const qint64 firstSecondKept = wholeUnits(nowS - m_periods.secondsKeptS, 60) * 60;
    // This cut is a minute number, because the keys in the minutes table count minutes rather than
    // seconds.
    const qint64 firstMinuteKept
        = wholeUnits(nowS - m_periods.secondsKeptS - m_periods.minutesKeptS, 60);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM seconds WHERE t < %2 ORDER BY t")
                        .arg(selectColumns())
                        .arg(firstSecondKept)))
        return fail(query.lastError());
    std::vector<HistoryRow> minutes;
    qint64 minute = 0;
    // The rows come ordered by t, so the seconds of one minute arrive together. The first row of
    // each minute starts an entry and the rest merge into it.
    while (query.next()) {
        const HistoryRow row = rowOf(query);
        const qint64 rowMinute = wholeUnits(row.timeMs, 60000);
        if (minutes.empty() || rowMinute != minute) {
            minute = rowMinute;
            minutes.push_back(row);
        } else {
            minutes.back().merge(row);
        }
    }
    query.finish();
    // upsert commits in its own transaction, so the DELETEs below run outside it. If they fail,
    // the same seconds are merged in again on the next call. Since min, max and last-by-time give
    // the same result when applied twice, the minute row does not change.
    if (!minutes.empty() && !upsert(QStringLiteral("minutes"), minutes, 60))
        return false;
    QSqlQuery drop(db);
    if (!drop.exec(QStringLiteral("DELETE FROM seconds WHERE t < %1").arg(firstSecondKept))
        || !drop.exec(QStringLiteral("DELETE FROM minutes WHERE t < %1").arg(firstMinuteKept)))
        return fail(drop.lastError());
    return true;
}

bool HistoryFile::read(qint64 fromMs, qint64 toMs, HistoryRows *rows)
{
    rows->clear();
    if (!isOpen() && !open())
        return false;
    // A toMs earlier than fromMs is an empty range, which returns true with no rows and runs no
    // query.
    return toMs < fromMs || closedUnless(readRows(fromMs, toMs, rows));
}

bool HistoryFile::readRows(qint64 fromMs, qint64 toMs, HistoryRows *rows)
{
    const qint64 fromS = wholeUnits(fromMs, 1000);
    const qint64 toS = wholeUnits(toMs, 1000);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // Each table is searched by keys in its own units, which narrows the search through the
    // primary key. The last_ms filter then makes the exact cut in milliseconds.
    const QString select = QStringLiteral(
        "SELECT %1 FROM minutes WHERE t BETWEEN %2 AND %3 AND last_ms BETWEEN %6 AND %7 "
        "UNION ALL "
        "SELECT %1 FROM seconds WHERE t BETWEEN %4 AND %5 AND last_ms BETWEEN %6 AND %7 "
        "ORDER BY last_ms")
                               .arg(selectColumns())
                               .arg(wholeUnits(fromS, 60))
                               .arg(wholeUnits(toS, 60))
                               .arg(fromS)
                               .arg(toS)
                               .arg(fromMs)
                               .arg(toMs);
    if (!query.exec(select))
        return fail(query.lastError());
    while (query.next())
        rows->append(rowOf(query));
    // next() returns false both at the end of the rows and on an error, and lastError tells the
    // two apart.
    if (query.lastError().isValid())
        return fail(query.lastError());
    return true;
}
