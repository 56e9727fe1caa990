// SPDX-License-Identifier: MIT
#pragma once

#include "benchoptions.h"
#include "processpause.h"

#include <connectionstring.h>
#include <tsqlengine.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <sys/types.h>

// The database of a run, reached from the main thread for setting up and counting only,
// never while a measurement runs.
class BenchDatabase
{
public:
    explicit BenchDatabase(const Options &options)
        : m_options(options)
    {
        QSqlDatabase db;
        if (options.db == QLatin1String("babelfish")) {
            // A real T-SQL engine of the bench's own, through FreeTDS as SQL Server is. FreeTDS
            // writes down every packet it sends: the round trips are counted there.
            m_freeTdsDump = m_dir.filePath(QStringLiteral("freetds.dump"));
            qputenv("TDSDUMP", QFile::encodeName(m_freeTdsDump));
            const QString failure = m_engine.start();
            if (!failure.isEmpty())
                qFatal("the T-SQL engine: %s", qPrintable(failure));
            db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kName);
            db.setDatabaseName(m_engine.connectionString());
        } else if (options.db == QLatin1String("sqlserver")) {
            startStandIn();
            // The stand-in keeps its table in an SQLite file: set up and count there.
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
            db.setDatabaseName(m_standInFile);
        } else if (options.db == QLatin1String("sqlite")) {
            m_file = m_dir.filePath(QStringLiteral("bench.sqlite"));
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
            db.setDatabaseName(m_file);
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kName);
            db.setDatabaseName(QStringLiteral("%1;UID=%2;PWD=%3;")
                                   .arg(options.dsn, options.user, options.password));
        }
        if (!db.open())
            qFatal("bench database: %s", qPrintable(db.lastError().text()));
        if (!m_file.isEmpty()) {
            QFile script(QStringLiteral(PIROLAN_SOURCE_DIR "/sql/sqlite.sql"));
            if (!script.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(script.fileName()));
            QString text;
            for (const QString &line : QString::fromUtf8(script.readAll()).split('\n'))
                if (!line.trimmed().startsWith(QLatin1String("--")))
                    text += line + '\n';
            for (const QString &statement : text.split(';', Qt::SkipEmptyParts))
                if (!statement.trimmed().isEmpty())
                    QSqlQuery(statement, db);
        }
    }
    ~BenchDatabase()
    {
        QSqlDatabase::database(kName, false).close();
        QSqlDatabase::removeDatabase(kName);
        m_standIn.kill();
        m_standIn.waitForFinished(5000);
    }

    // What the operator would type in the login box to reach this database.
    LoginInput login() const
    {
        if (!m_standInFile.isEmpty())
            return { QStringLiteral("127.0.0.1,%1").arg(m_standInPort), QStringLiteral("sa"),
                QStringLiteral("bench"), false };
        if (m_engine.running())
            return { m_engine.server(), m_engine.user(), m_engine.password(), false };
        if (!m_file.isEmpty())
            return { m_file, QString(), QString(), false };
        return { m_options.dsn, m_options.user, m_options.password, false };
    }

    // Empties the table and puts rows older than any reading in, as a rolling window has,
    // each holding oldValue.
    void reset(int windowRows, double oldValue = 0.0)
    {
        QSqlDatabase db = QSqlDatabase::database(kName);
        statement(QStringLiteral("DELETE FROM Темп"));
        db.transaction();
        // Many rows to a statement: a window of tens of thousands of rows is quick to fill on
        // a server too.
        constexpr int kRowsPerInsert = 200;
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        for (int first = 0; first < windowRows; first += kRowsPerInsert) {
            const int rows = std::min(kRowsPerInsert, windowRows - first);
            // Values as text, which every server takes (the T-SQL engine takes no parameters
            // bound through FreeTDS).
            QStringList values;
            for (int i = first; i < first + rows; ++i)
                values << QStringLiteral("('%1', %2)")
                              .arg(old.addMSecs(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                              .arg(oldValue);
            const QSqlQuery insert = statement(
                QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES ") + values.join(','));
            if (!insert.isActive())
                qFatal("bench database: %s", qPrintable(insert.lastError().text()));
        }
        db.commit();
    }

    // Opens the bench's own connection again, after the server went away under it.
    void reopen()
    {
        QSqlDatabase db = QSqlDatabase::database(kName, false);
        db.close();
        if (!db.open())
            qFatal("bench database: %s", qPrintable(db.lastError().text()));
    }

    // What the table holds after a run whose window rows hold a negative value and whose
    // readings are the lines' numbers, counted on the bench's own connection.
    struct TableCount
    {
        qint64 rows = -1;
        qint64 readingRows = -1; // rows of readings
        qint64 readings = -1; // distinct readings among them
        qint64 windowRows = -1; // rows of the window left
    };
    TableCount tableCount()
    {
        QSqlQuery count
            = statement(QStringLiteral("SELECT count(*), "
                                       "sum(CASE WHEN Темп_Улица >= 0 THEN 1 ELSE 0 END), "
                                       "count(DISTINCT CASE WHEN Темп_Улица >= 0 THEN Темп_Улица END), "
                                       "sum(CASE WHEN Темп_Улица < 0 THEN 1 ELSE 0 END) FROM Темп"));
        if (!count.next())
            return {};
        return { count.value(0).toLongLong(), count.value(1).toLongLong(),
            count.value(2).toLongLong(), count.value(3).toLongLong() };
    }

    // The SQLite file moved away from its path, and back: the file gone and there again.
    bool moveFileAway(bool away)
    {
        const QByteArray path = QFile::encodeName(m_file);
        const QByteArray elsewhere = path + ".away";
        return away ? ::rename(path.constData(), elsewhere.constData()) == 0
                    : ::rename(elsewhere.constData(), path.constData()) == 0;
    }

    // The T-SQL engine stopped as a server that is shut down, and started again on its ports.
    QString stopEngine() { return m_engine.stop(); }
    QString restartEngine() { return m_engine.restart(); }

    // The SQL Server stand-in ended as a server that crashes, and started again on the
    // same port with the same table; standInListening() says when it takes connections.
    void stopStandIn()
    {
        m_standIn.kill();
        m_standIn.waitForFinished(5000);
    }
    void restartStandIn() { launchStandIn(); }
    bool standInListening() const
    {
        QFile log(m_dir.filePath(QStringLiteral("stand-in.jsonl")));
        return log.open(QIODevice::ReadOnly)
            && log.readAll().count("\"listening\"") >= m_standInStarts;
    }

    // The process serving this database on this machine, to be held still: the stand-in, or
    // the PostgreSQL server (the parent of this connection's own backend); 0 when unknown.
    pid_t serverPid()
    {
        if (!m_standInFile.isEmpty())
            return pid_t(m_standIn.processId());
        if (!m_file.isEmpty())
            return 0;
        // The T-SQL engine's session number is its PostgreSQL backend's process.
        QSqlQuery query = statement(m_engine.running() ? QStringLiteral("SELECT @@SPID")
                                                       : QStringLiteral("SELECT pg_backend_pid()"));
        if (!query.next())
            return 0;
        // A server elsewhere has no process here: a number that happens to be a local one
        // must not be stopped.
        const auto isPostgres = [](pid_t pid) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            return pid > 0 && comm.open(QIODevice::ReadOnly)
                && comm.readAll().startsWith("postgres");
        };
        const pid_t backend = pid_t(query.value(0).toInt());
        const pid_t server = ProcessPause::parentOf(backend);
        return isPostgres(backend) && isPostgres(server) ? server : 0;
    }

    // Takes the SQLite file's write lock on the bench's own connection, as another program
    // in the middle of a long write would hold it, or lets it go.
    bool lockFile(bool locked)
    {
        return QSqlQuery(locked ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("ROLLBACK"),
            QSqlDatabase::database(kName))
            .isActive();
    }

    // Requests the SQL Server stand-in has answered so far, each one round trip; -1 for
    // other databases.
    qint64 roundTrips() const
    {
        if (!m_freeTdsDump.isEmpty())
            return requestsSent();
        if (m_standInFile.isEmpty())
            return -1;
        QFile log(m_dir.filePath(QStringLiteral("stand-in.jsonl")));
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        qint64 count = 0;
        while (!log.atEnd()) {
            const QByteArray line = log.readLine();
            if (line.contains("\"type\": \"SQL_BATCH\"") || line.contains("\"type\": \"RPC\"")
                || line.contains("\"type\": \"TRANSACTION_MANAGER\""))
                ++count;
        }
        return count;
    }

    qint64 rowCount()
    {
        QSqlQuery count = statement(QStringLiteral("SELECT count(*) FROM Темп"));
        return count.next() ? count.value(0).toLongLong() : -1;
    }

private:
    // Requests FreeTDS has sent so far, from its dump: the last packet of each SQL batch (01),
    // remote procedure call (03) or transaction request (0e), each one round trip.
    qint64 requestsSent() const
    {
        QFile dump(m_freeTdsDump);
        if (!dump.open(QIODevice::ReadOnly))
            return -1;
        qint64 count = 0;
        bool packetFollows = false;
        while (!dump.atEnd()) {
            const QByteArray line = dump.readLine();
            if (packetFollows && (line.startsWith("0000 01 01") || line.startsWith("0000 03 01")
                                     || line.startsWith("0000 0e 01")))
                ++count;
            packetFollows = line.contains("Sending packet");
        }
        return count;
    }

    // A statement on the bench's connection, its rows read once: through FreeTDS a cursor is
    // something only SQL Server itself takes.
    QSqlQuery statement(const QString &text)
    {
        QSqlQuery query(QSqlDatabase::database(kName));
        query.setForwardOnly(true);
        query.exec(text);
        return query;
    }

    // The SQL Server stand-in of the tests (TDS through FreeTDS, its table in SQLite), so the
    // SQL Server road is measured without a SQL Server. It is Python: its rows per second are
    // not a server's, its round trips are the client's.
    void startStandIn()
    {
        m_standInFile = m_dir.filePath(QStringLiteral("stand-in.sqlite"));
        m_standInPort = quint16(40000 + QCoreApplication::applicationPid() % 20000);
        launchStandIn();
        for (int i = 0; i < 500; ++i) {
            if (standInListening())
                return;
            QThread::msleep(20);
        }
        qFatal("the SQL Server stand-in did not start (python3 and tests/tools/tds_stub.py)");
    }

    // Starts the stand-in; its log gains a "listening" line each time it takes connections.
    void launchStandIn()
    {
        const QString log = m_dir.filePath(QStringLiteral("stand-in.jsonl"));
        m_standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_standIn.start(QStringLiteral("python3"),
            { QStringLiteral(PIROLAN_SOURCE_DIR "/tests/tools/tds_stub.py"), "--port",
                QString::number(m_standInPort), "--db", m_standInFile, "--log", log, "--seconds",
                "86400" });
        ++m_standInStarts;
    }

    static constexpr char kName[] = "bench";
    const Options &m_options;
    TsqlEngine m_engine;
    QString m_freeTdsDump;
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_standIn;
    QString m_standInFile;
    quint16 m_standInPort = 0;
    int m_standInStarts = 0;
};
