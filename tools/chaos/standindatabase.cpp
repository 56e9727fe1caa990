// SPDX-License-Identifier: MIT
#include "standindatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <csignal>

namespace {

const QString kStandInConnection = QStringLiteral("chaos-stand-in");

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

StandInDatabase::StandInDatabase(const QString &folder, qint64 runSeconds, QObject *parent)
    : DatabaseControl(parent)
    , m_folder(folder)
    , m_file(QDir(folder).filePath(QStringLiteral("stand-in.sqlite")))
    , m_log(QDir(folder).filePath(QStringLiteral("stand-in.jsonl")))
    , m_passwordFile(QDir(folder).filePath(QStringLiteral("stand-in-password")))
    , m_runSeconds(runSeconds)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(
        QDir(folder).filePath(QStringLiteral("stand-in.out")), QIODevice::Append);
}

StandInDatabase::~StandInDatabase()
{
    sendSignal(SIGCONT);
    m_process.kill();
    m_process.waitForFinished(5000);
    QSqlDatabase::removeDatabase(kStandInConnection);
}

int StandInDatabase::listeningCount() const
{
    QFile log(m_log);
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("\"listening\"")) : 0;
}

void StandInDatabase::launch()
{
    ++m_starts;
    // It ends by itself after --seconds: long enough for the run and its end.
    m_process.start(QStringLiteral("python3"),
        { QStringLiteral(PIROLAN_SOURCE_DIR "/tests/tools/tds_stub.py"), QStringLiteral("--port"),
            QString::number(m_port), QStringLiteral("--db"), m_file, QStringLiteral("--log"), m_log,
            QStringLiteral("--seconds"), QString::number(m_runSeconds + 900) });
}

QString StandInDatabase::setUp(qint64 windowRows)
{
    QFile password(m_passwordFile);
    // The stand-in checks no password, but the logger is given one all the same, so its
    // output can be searched for it.
    if (!password.open(QIODevice::WriteOnly) || password.write("Chaos-Pw9-q2Zx\n") <= 0)
        return QStringLiteral("cannot write ") + m_passwordFile;
    password.close();
    m_port = freePort();
    if (m_port == 0)
        return QStringLiteral("no free port for the stand-in");
    launch();
    const QDeadlineTimer deadline(20000);
    while (listeningCount() < m_starts && !deadline.hasExpired()
        && m_process.state() != QProcess::NotRunning)
        QThread::msleep(20);
    if (listeningCount() < m_starts)
        return QStringLiteral("the stand-in did not start (see stand-in.out)");
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kStandInConnection);
        db.setDatabaseName(m_file);
        // Written into the stand-in's own file: in the form its inserts keep, or its comparisons,
        // which are of text, would never find a window row (a delete in doubt taken as run).
        failure = db.open() ? fillWindow(db, windowRows, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                            : db.lastError().text();
    }
    QSqlDatabase::removeDatabase(kStandInConnection);
    return failure;
}

QStringList StandInDatabase::loggerArguments() const
{
    return { QStringLiteral("--server"), QStringLiteral("127.0.0.1,%1").arg(m_port),
        QStringLiteral("--login"), QStringLiteral("sa"), QStringLiteral("--password-file"),
        m_passwordFile };
}

std::optional<QList<TableRow>> StandInDatabase::readTable(QString *error)
{
    std::optional<QList<TableRow>> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kStandInConnection);
        db.setDatabaseName(m_file);
        if (db.open())
            rows = selectTable(db, error);
        else
            *error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(kStandInConnection);
    return rows;
}

void StandInDatabase::doTakeAway(Done done)
{
    // As a server that crashes: every connection dropped at once.
    m_process.kill();
    m_process.waitForFinished(5000);
    done({});
}

void StandInDatabase::doBringBack(Done done)
{
    launch();
    // Done once it listens, so a hang that follows stops a server, not a start.
    auto *poll = new QTimer(this);
    auto deadline = std::make_shared<QDeadlineTimer>(20000);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline, done] {
        if (listeningCount() >= m_starts) {
            poll->deleteLater();
            done({});
        } else if (deadline->hasExpired() || m_process.state() == QProcess::NotRunning) {
            poll->deleteLater();
            done(QStringLiteral("the stand-in did not start again (see stand-in.out)"));
        }
    });
    poll->start(20);
}

// Never a pid of 0: that would signal the harness's own process group.
bool StandInDatabase::sendSignal(int number)
{
    const qint64 pid = m_process.processId();
    return pid > 0 && ::kill(pid_t(pid), number) == 0;
}

void StandInDatabase::doHang(Done done)
{
    done(sendSignal(SIGSTOP) ? QString()
                             : QStringLiteral("the stand-in is not running to be stopped"));
}

void StandInDatabase::doResume(Done done)
{
    done(sendSignal(SIGCONT) ? QString()
                             : QStringLiteral("the stand-in is not running to be continued"));
}
