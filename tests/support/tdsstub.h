// SPDX-License-Identifier: MIT
// A stand-in for Microsoft SQL Server on 127.0.0.1 (tests/tools/tds_stub.py): speaks TDS to
// the FreeTDS driver and keeps the table Темп in an SQLite file the test can read directly.
// Each test starts its own, with the options it needs, and it stops with the object.
#pragma once

#include <connectionstring.h>

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTemporaryDir;

class TdsStub
{
public:
    struct Options
    {
        QString password = {}; // required of every login when set
        bool silentAfterPreLogin = false;
        QString encrypt = {}; // "off" or "on": TLS with a self-signed certificate
        QString collation = {};
    };

    // Starts the stand-in and waits until it listens; check started().
    explicit TdsStub(const QTemporaryDir &dir, const Options &options);
    explicit TdsStub(const QTemporaryDir &dir);
    ~TdsStub();
    TdsStub(const TdsStub &) = delete;
    TdsStub &operator=(const TdsStub &) = delete;

    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // The server as the operator types it: "127.0.0.1,port".
    QString server() const;
    LoginInput login(const QString &user = QStringLiteral("sa")) const;
    // The SQLite file that holds the table.
    QString databaseFile() const { return m_databaseFile; }

    // An outage: the server stops (every connection dropped) and later starts again on the
    // same port with the same table.
    void stop();
    bool restart();
    // A hang: the server's process stopped (SIGSTOP) and continued.
    void pause();
    void resume();

    // Every request logged so far, one JSON object each.
    QList<QJsonObject> log() const;
    // The requests of the given types ("SQL_BATCH", "RPC", "TRANSACTION_MANAGER") since
    // the last call of forgetLog(): each is one round trip.
    int roundTrips(const QStringList &types = { "SQL_BATCH", "RPC", "TRANSACTION_MANAGER" }) const;
    void forgetLog();

private:
    bool start();

    QProcess m_process;
    QStringList m_arguments;
    QString m_databaseFile;
    QString m_logFile;
    QString m_password;
    quint16 m_port = 0;
    qsizetype m_logFrom = 0;
};
