// SPDX-License-Identifier: MIT
#include "sqlitedatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace {

// Two connection names: the short-lived one is added and removed around each set-up or read, while
// the lock connection stays registered from doHang to doResume, so neither can replace the other.
const QString kSqliteConnection = QStringLiteral("chaos-sqlite");
const QString kLockConnection = QStringLiteral("chaos-sqlite-lock");

} // namespace

SqliteDatabase::SqliteDatabase(const QString &folder, QObject *parent)
    : DatabaseControl(parent)
    , m_file(QDir(folder).filePath(QStringLiteral("table.sqlite")))
{
    // Single shot, so each failed attempt arms exactly one retry.
    m_lockRetry.setSingleShot(true);
}

SqliteDatabase::~SqliteDatabase()
{
    QSqlDatabase::removeDatabase(kLockConnection);
}

QString SqliteDatabase::setUp(qint64 windowRows)
{
    // The sqlite3 shell reads the schema from standard input; merged channels make readAll return
    // its error text as well as its output.
    QProcess sqlite;
    sqlite.setStandardInputFile(QStringLiteral(PIROLAN_SOURCE_DIR "/sql/sqlite.sql"));
    sqlite.setProcessChannelMode(QProcess::MergedChannels);
    sqlite.start(QStringLiteral("sqlite3"), { m_file });
    // A run longer than 30 s or a nonzero exit fails set-up, with the shell's output folded onto
    // one line.
    if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0)
        return QStringLiteral("sqlite3 could not create the table: ")
            + QString::fromLocal8Bit(sqlite.readAll()).simplified();
    QString failure;
    {
        // The handle lives in its own block so it is destroyed before removeDatabase, which Qt
        // warns about while a handle to the connection still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSqliteConnection);
        db.setDatabaseName(m_file);
        // The failure text is whatever fillWindow returns for the opened file, or the driver's
        // error when it will not open.
        failure = db.open() ? fillWindow(db, windowRows) : db.lastError().text();
    }
    QSqlDatabase::removeDatabase(kSqliteConnection);
    return failure;
}

QStringList SqliteDatabase::loggerArguments() const
{
    return { QStringLiteral("--server"), m_file };
}

// Returns no value, with error set, when the file cannot be opened; otherwise the rows from
// selectTable.
std::optional<QList<TableRow>> SqliteDatabase::readTable(QString *error)
{
    std::optional<QList<TableRow>> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSqliteConnection);
        db.setDatabaseName(m_file);
        if (db.open())
            rows = selectTable(db, error);
        else
            *error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(kSqliteConnection);
    return rows;
}

bool SqliteDatabase::move(const QString &from, const QString &to)
{
    // A rename within one folder; a process that already has the file open keeps its descriptor on
    // the moved file.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void SqliteDatabase::doTakeAway(Done done)
{
    // doBringBack renames ".away" back, so bringing back without a take-away first fails.
    done(move(m_file, m_file + QStringLiteral(".away"))
            ? QString()
            : QStringLiteral("the file could not be moved away"));
}

void SqliteDatabase::doBringBack(Done done)
{
    done(move(m_file + QStringLiteral(".away"), m_file)
            ? QString()
            : QStringLiteral("the file could not be moved back"));
}

void SqliteDatabase::doHang(Done done)
{
    // Left registered after this method returns; doResume closes and removes it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kLockConnection);
    db.setDatabaseName(m_file);
    // Never waits: a write of the logger's under way is waited out by trying again.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open()) {
        done(QStringLiteral("the lock's connection: ") + db.lastError().text());
        return;
    }
    tryLock(std::move(done), 200);
}

void SqliteDatabase::tryLock(Done done, int attemptsLeft)
{
    QSqlQuery begin(QSqlDatabase::database(kLockConnection, false));
    // BEGIN EXCLUSIVE takes the lock at once; success leaves the transaction open, and the lock
    // with it, until the ROLLBACK in doResume.
    if (begin.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
        done({});
        return;
    }
    // Counting down from 200 to 0 gives 201 tries, about 2 s apart at 10 ms each.
    if (attemptsLeft == 0) {
        done(QStringLiteral("no exclusive lock on the file: ") + begin.lastError().text());
        return;
    }
    // Drops the previous retry's lambda; without it every timeout would start all earlier retries
    // as well.
    m_lockRetry.disconnect();
    connect(&m_lockRetry, &QTimer::timeout, this,
        [this, done, attemptsLeft] { tryLock(done, attemptsLeft - 1); });
    m_lockRetry.start(10);
}

void SqliteDatabase::doResume(Done done)
{
    {
        QSqlDatabase db = QSqlDatabase::database(kLockConnection, false);
        // Ending the transaction releases the exclusive lock; its result is not checked.
        QSqlQuery(QStringLiteral("ROLLBACK"), db);
        db.close();
    }
    QSqlDatabase::removeDatabase(kLockConnection);
    done({});
}
