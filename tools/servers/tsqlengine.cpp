// SPDX-License-Identifier: MIT
#include "tsqlengine.h"

#include "clusterprocesses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kArchive[] = "babelfish-4.2.0-pg16.3-debian12-amd64.tar.xz";

// "Pl1" then 16 random lowercase letters, 19 characters in all.
QString freshPassword()
{
    // The engine asks for letters of both cases and a digit.
    QString password = QStringLiteral("Pl1");
    for (int i = 0; i < 16; ++i)
        password += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    return password;
}

quint16 freePort()
{
    // The kernel picks a free port for the probe, which is closed again when the probe is
    // destroyed, so another program can still take the port before the engine binds it.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// The batches of sql/sqlserver.sql that make the table: the engine takes no CREATE DATABASE
// inside an IF, so the database is made on its own before them.
QStringList tableBatches(QString *why)
{
    QFile file(QStringLiteral(PIROLAN_SOURCE_DIR "/sql/sqlserver.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read ") + file.fileName();
        return {};
    }
    QStringList batches;
    // A batch ends at a line holding only GO; batches that make the database or switch to it are
    // dropped, as is any batch that creates nothing.
    static const QRegularExpression go(QStringLiteral("^GO\\s*$"),
        QRegularExpression::MultilineOption);
    for (const QString &batch : QString::fromUtf8(file.readAll()).split(go)) {
        if (!batch.contains(QLatin1String("CREATE DATABASE"))
            && !batch.contains(QLatin1String("USE ")) && batch.contains(QLatin1String("CREATE")))
            batches << batch.trimmed();
    }
    return batches;
}

} // namespace

TsqlEngine::~TsqlEngine()
{
    // Only an engine that started has a data folder; stopped processes are continued first so
    // stop.sh can end them, then the cluster is removed.
    if (!m_dataFolder.isEmpty()) {
        resume();
        QString why;
        runScript(invocation(QStringLiteral("stop.sh"), { m_dataFolder, QStringLiteral("--remove") }, &why));
    }
}

QString TsqlEngine::folder(QString *why)
{
    // PIROLAN_TSQL_ENGINE when set, otherwise a folder beside the source tree.
    const QString folder = qEnvironmentVariableIsEmpty("PIROLAN_TSQL_ENGINE")
        ? QDir::cleanPath(QStringLiteral(PIROLAN_SOURCE_DIR "/../shared/tsql-engine"))
        : qEnvironmentVariable("PIROLAN_TSQL_ENGINE");
    if (!QFileInfo::exists(QDir(folder).filePath(QLatin1String(kArchive)))) {
        *why = QStringLiteral("no T-SQL engine in %1 (PIROLAN_TSQL_ENGINE names its folder)")
                   .arg(folder);
        return {};
    }
    return folder;
}

// Unpacked once into the build folder, whichever program comes first; the others wait for it.
QString TsqlEngine::prefix(QString *why) const
{
    const QString home = QStringLiteral(PIROLAN_BINARY_DIR "/tsql-engine");
    const QString prefix = home + QStringLiteral("/bbf");
    QDir().mkpath(home);
    QLockFile lock(home + QStringLiteral(".lock"));
    // A stale time of 0 keeps a slow unpacking from being taken as stale because of its age.
    lock.setStaleLockTime(0);
    // Waits up to three minutes for another program's unpacking.
    if (!lock.tryLock(180000)) {
        *why = QStringLiteral("the engine's unpacking lock is held");
        return {};
    }
    // The postgres binary marks an unpacking that finished; without it the archive is unpacked
    // again.
    if (QFileInfo::exists(prefix + QStringLiteral("/bin/postgres")))
        return prefix;
    const QString source = folder(why);
    if (source.isEmpty())
        return {};
    // Unpacked into a scratch folder and renamed into place, so the prefix never holds half an
    // engine; a scratch folder left by an earlier attempt is removed first.
    const QString partial = home + QStringLiteral("/unpacking");
    QDir(partial).removeRecursively();
    QDir().mkpath(partial);
    QProcess tar;
    tar.start(QStringLiteral("tar"), { QStringLiteral("-C"), partial, QStringLiteral("-xJf"),
                                           QDir(source).filePath(QLatin1String(kArchive)) });
    if (!tar.waitForFinished(300000) || tar.exitCode() != 0) {
        *why = QStringLiteral("the engine's archive did not unpack: ")
            + QString::fromLocal8Bit(tar.readAllStandardError());
        return {};
    }
    if (!QDir().rename(partial + QStringLiteral("/bbf"), prefix)) {
        *why = QStringLiteral("cannot move the unpacked engine to ") + prefix;
        return {};
    }
    QDir(partial).removeRecursively();
    return prefix;
}

TsqlEngine::Invocation TsqlEngine::invocation(
    const QString &script, const QStringList &arguments, QString *why) const
{
    // The engine folder comes first and the prefix only when it exists; either missing yields an
    // empty Invocation, with the reason in why.
    const QString scripts = folder(why);
    const QString installed = scripts.isEmpty() ? QString() : prefix(why);
    if (installed.isEmpty())
        return {};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BBF_PREFIX"), installed);
    environment.insert(QStringLiteral("BBF_USER"), m_user);
    environment.insert(QStringLiteral("BBF_PASS"), m_password);
    // The build's libraries name the folder it was built for; the unpacked copy is elsewhere.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), installed + QStringLiteral("/lib"));
    if (m_tls)
        environment.insert(QStringLiteral("BBF_SSL"), QStringLiteral("1"));
    // The script is run by bash from the engine folder, with the caller's arguments after it.
    return { QStringLiteral("bash"), QStringList { QDir(scripts).filePath(script) } + arguments,
        environment };
}

QString TsqlEngine::runScript(const Invocation &run) const
{
    // An empty program comes from an invocation that could not be built.
    if (run.program.isEmpty())
        return QStringLiteral("the T-SQL engine is not here");
    QProcess process;
    process.setProcessEnvironment(run.environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(run.program, run.arguments);
    // Waits up to three minutes; the failure names the script by the file name of its first
    // argument, followed by its output.
    if (!process.waitForFinished(180000) || process.exitCode() != 0)
        return QFileInfo(run.arguments.value(0)).fileName() + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

TsqlEngine::Invocation TsqlEngine::stopInvocation() const
{
    QString why;
    return invocation(QStringLiteral("stop.sh"), { m_dataFolder }, &why);
}

TsqlEngine::Invocation TsqlEngine::restartInvocation() const
{
    QString why;
    return invocation(QStringLiteral("start.sh"),
        { m_dataFolder, QString::number(m_port), QString::number(m_postgresPort) }, &why);
}

QString TsqlEngine::start(bool tls)
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pirolan-bbf-XXXXXX"));
    if (!m_dir->isValid())
        return QStringLiteral("no temporary folder for the engine");
    // Run by root, the server is the postgres user's, who must reach its data folder.
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    m_password = freshPassword();
    m_tls = tls;
    const QString data = m_dir->filePath(QStringLiteral("data"));
    QString failure;
    // Up to five tries, each on two fresh ports; a pair that is not free or not distinct is
    // skipped.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 tds = freePort();
        const quint16 postgres = freePort();
        if (tds == 0 || postgres == 0 || tds == postgres)
            continue;
        QString why;
        const Invocation start = invocation(QStringLiteral("start.sh"),
            { data, QString::number(tds), QString::number(postgres) }, &why);
        // Either why the invocation could not be built, or the start script's output.
        failure = start.program.isEmpty() ? why : runScript(start);
        if (failure.isEmpty()) {
            // Ports and data folder are set only on success, which lets the destructor tell
            // whether there is a cluster to remove.
            m_port = tds;
            m_postgresPort = postgres;
            m_dataFolder = data;
            break;
        }
        // Another program may have taken a port in between: a new cluster on new ports.
        runScript(invocation(QStringLiteral("stop.sh"), { data, QStringLiteral("--remove") }, &why));
    }
    if (!failure.isEmpty())
        return failure;
    failure = makeDatabase();
    // Ready only when the cluster started and the database and table were made.
    m_ready = failure.isEmpty();
    return failure;
}

QString TsqlEngine::makeDatabase() const
{
    // The database is made alone, on a connection that names no database, before the table
    // batches.
    const QString made = run({ QStringLiteral("CREATE DATABASE [Температура]") }, QString());
    if (!made.isEmpty())
        return made;
    QString why;
    const QStringList batches = tableBatches(&why);
    if (batches.isEmpty())
        return why;
    return run(batches);
}

QString TsqlEngine::server() const
{
    return QStringLiteral("127.0.0.1,%1").arg(m_port);
}

QString TsqlEngine::certificate() const
{
    return QDir(m_dataFolder).filePath(QStringLiteral("server.crt"));
}

QString TsqlEngine::connectionString(const QString &database) const
{
    // FreeTDS over ODBC with TDS 7.4 and UTF-8; the Database= part is added only when a database
    // is named.
    return QStringLiteral("DRIVER={FreeTDS};Server=127.0.0.1;Port=%1;UID=%2;PWD=%3;"
                          "TDS_Version=7.4;ClientCharset=UTF-8;%4")
        .arg(m_port)
        .arg(m_user, m_password,
            database.isEmpty() ? QString() : QStringLiteral("Database=%1;").arg(database));
}

QString TsqlEngine::run(const QStringList &batches, const QString &database) const
{
    // A connection name per port, so engines on different ports do not share one.
    const QString name = QStringLiteral("tsql-engine-%1").arg(m_port);
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(connectionString(database));
        if (!db.open()) {
            failure = QStringLiteral("connection to the engine: ") + db.lastError().text();
        } else {
            for (const QString &batch : batches) {
                QSqlQuery query(db);
                query.setForwardOnly(true); // a statement, not a cursor: CREATE takes none
                if (!query.exec(batch)) {
                    // Stops at the first failing batch, which is named by its first 60 characters.
                    failure = batch.left(60) + QStringLiteral(": ") + query.lastError().text();
                    break;
                }
            }
        }
    }
    // Removed after the block, once its handle is gone.
    QSqlDatabase::removeDatabase(name);
    return failure;
}

std::optional<QStringList> TsqlEngine::postgresQuery(const QString &sql) const
{
    QString why;
    const QString installed = prefix(&why);
    if (installed.isEmpty())
        return std::nullopt;
    // psql reaches the server through the socket in the data folder; -X skips any psqlrc, and -A
    // with -t prints bare rows, one per line.
    QStringList command { installed + QStringLiteral("/bin/psql"), QStringLiteral("-X"),
        QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-h"), m_dataFolder,
        QStringLiteral("-p"), QString::number(m_postgresPort), QStringLiteral("-U"),
        QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("babelfish_db"),
        QStringLiteral("-c"), sql };
    // The cluster trusts its owner on its own socket; run by root, that is the postgres user.
    if (::geteuid() == 0)
        command = QStringList { QStringLiteral("runuser"), QStringLiteral("-u"),
                      QStringLiteral("postgres"), QStringLiteral("--") }
            + command;
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), installed + QStringLiteral("/lib"));
    psql.setProcessEnvironment(environment);
    // The first word is the program, whether psql itself or runuser, and the rest are its
    // arguments.
    psql.start(command.takeFirst(), command);
    // A run longer than 30 s or a nonzero exit gives no rows, just as a missing engine does.
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(psql.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TsqlEngine::stop()
{
    // Stopped processes are continued first, so the stop script can end them.
    resume();
    return runScript(stopInvocation());
}

QString TsqlEngine::restart()
{
    // Starts the same data folder on the ports it had before.
    return runScript(restartInvocation());
}

QString TsqlEngine::pause()
{
    QString error;
    const QList<qint64> processes = clusterProcesses(m_dataFolder, &error);
    // Empty means the cluster is not running, and error holds why.
    if (processes.isEmpty())
        return error;
    // The postmaster first, so it starts no process that would be missed.
    for (const qint64 pid : processes) {
        // Only processes that were actually stopped are recorded, so resume continues exactly
        // those.
        if (::kill(pid_t(pid), SIGSTOP) == 0)
            m_paused << pid;
    }
    return {};
}

void TsqlEngine::resume()
{
    for (const qint64 pid : std::as_const(m_paused))
        ::kill(pid_t(pid), SIGCONT);
    // Cleared, so a second resume sends nothing.
    m_paused.clear();
}
