// SPDX-License-Identifier: MIT
#include "babelfishdatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>

namespace {

// Every connection to the engine uses this one name: it is added and removed around each piece of
// work, so two connections under it never exist at once.
const QString kBabelfishConnection = QStringLiteral("chaos-babelfish");

} // namespace

BabelfishDatabase::BabelfishDatabase(const QString &folder, QObject *parent)
    : DatabaseControl(parent)
    , m_passwordFile(QDir(folder).filePath(QStringLiteral("babelfish-password")))
{ }

BabelfishDatabase::~BabelfishDatabase()
{
    QSqlDatabase::removeDatabase(kBabelfishConnection);
}

// Opens an ODBC connection with the engine's connection string and runs the work on it. The result
// is the work's own text, or the driver's error if opening fails. The inner block ends the local
// handle before removeDatabase, as Qt requires a connection to be unused when it is removed.
QString BabelfishDatabase::withConnection(const std::function<QString(QSqlDatabase &)> &work)
{
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kBabelfishConnection);
        db.setDatabaseName(m_engine.connectionString());
        failure = db.open() ? work(db) : db.lastError().text();
    }
    QSqlDatabase::removeDatabase(kBabelfishConnection);
    return failure;
}

// The engine must start before anything else. Its password is then written to the file the logger
// reads, with a trailing newline. A write of zero bytes counts as a failure. Only then is the
// window filled; ChaosRun passes 0 rows when Delete Cir is off.
QString BabelfishDatabase::setUp(qint64 windowRows)
{
    const QString failure = m_engine.start();
    if (!failure.isEmpty())
        return failure;
    QFile password(m_passwordFile);
    if (!password.open(QIODevice::WriteOnly)
        || password.write(m_engine.password().toUtf8() + '\n') <= 0)
        return QStringLiteral("cannot write ") + m_passwordFile;
    password.close();
    return withConnection([windowRows](QSqlDatabase &db) { return fillWindow(db, windowRows); });
}

QStringList BabelfishDatabase::loggerArguments() const
{
    return { QStringLiteral("--server"), m_engine.server(), QStringLiteral("--login"),
        m_engine.user(), QStringLiteral("--password-file"), m_passwordFile };
}

std::optional<QList<TableRow>> BabelfishDatabase::readTable(QString *error)
{
    std::optional<QList<TableRow>> rows;
    // The lambda always returns empty text, so any failure text comes only from opening the
    // connection. When opening fails, rows stays an empty optional.
    const QString failure = withConnection([&rows, error](QSqlDatabase &db) {
        rows = selectTable(db, error);
        return QString();
    });
    if (!failure.isEmpty())
        *error = failure;
    return rows;
}

void BabelfishDatabase::runScript(const TsqlEngine::Invocation &invocation, Done done)
{
    // An empty program means there is no engine to run. The done callback then gets the reason at
    // once instead of a process being started.
    if (invocation.program.isEmpty()) {
        done(QStringLiteral("the T-SQL engine is not here"));
        return;
    }
    runAside(invocation.program, invocation.arguments, std::move(done), invocation.environment);
}

void BabelfishDatabase::doTakeAway(Done done)
{
    runScript(m_engine.stopInvocation(), std::move(done));
}

void BabelfishDatabase::doBringBack(Done done)
{
    runScript(m_engine.restartInvocation(), std::move(done));
}

void BabelfishDatabase::doHang(Done done)
{
    done(m_engine.pause());
}

void BabelfishDatabase::doResume(Done done)
{
    m_engine.resume();
    done({});
}
