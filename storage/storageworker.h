// SPDX-License-Identifier: MIT
#pragma once

#include "connectionstring.h"
#include "databaseconnection.h"
#include "temperaturetable.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <deque>

// The storage thread's worker: owns the one database connection and runs every request in
// the order it came. Requests return at once; the worker drains whatever has queued up
// since its last turn, and a run of stores and deletes is committed together, so a burst of
// readings costs one commit. A statement the server refuses still fails alone. Outcomes come
// back as signals, in the order of the requests. Lives on the storage thread.
class StorageWorker : public QObject
{
    Q_OBJECT
public:
    // The most stores and deletes one transaction holds before it is committed.
    static constexpr std::size_t kMostStatementsPerTransaction = 64;

    explicit StorageWorker(QObject *parent = nullptr);
    ~StorageWorker() override;

    // Opens the database the login leads to; attempt comes back with the outcome.
    void ConnectDatabase(const LoginInput &input, quint64 attempt);
    void DisconnectDatabase();
    // Stores T1 as received, with the time its line completed.
    void store(const QDateTime &moment, const QString &t1);
    void deleteOldest();
    void clearTable();

    // Runs everything queued now, on the calling thread (the worker's own): for shutdown.
    void drain();

signals:
    void connected(quint64 attempt);
    void connectFailed(quint64 attempt, const QString &kind, const QString &message);
    void disconnected();
    void storeFailed(const QString &kind, const QString &message);
    void deleteOldestFailed(const QString &kind, const QString &message);
    void tableCleared();
    void clearFailed(const QString &kind, const QString &message);
    // T1 of the readings a commit has made lasting, in order.
    void readingsCommitted(const QStringList &t1);

private:
    struct Request
    {
        enum class Kind { Connect, Disconnect, Store, DeleteOldest, Clear };
        Kind kind;
        LoginInput login = {};
        quint64 attempt = 0;
        QDateTime moment = {};
        QString t1 = {};
    };

    void enqueue(Request request);
    void connectNow(const Request &request);
    void clearNow();
    void runStatements(const std::vector<Request> &run);
    std::size_t runTransaction(const std::vector<Request> &run, std::size_t first);
    std::size_t runBatch(const std::vector<Request> &run, std::size_t first);
    static TemperatureTable::Statement tableStatement(const Request &request);
    static bool isStatement(const Request &request);
    static bool isNoReading(const Request &request);
    // Runs one store or delete; throws its failure.
    void execute(const Request &request);
    // Runs one store or delete; false and its failure reported when it was refused.
    bool runStatement(const Request &request);

    DatabaseConnection m_connection;
    std::deque<Request> m_queue;
    bool m_drainScheduled = false;
};
