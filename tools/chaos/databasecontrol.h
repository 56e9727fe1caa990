// SPDX-License-Identifier: MIT
#pragma once

#include "chaosverifier.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <optional>

class QSqlDatabase;

// A chaos run's database: set up with a window of old rows before the run, taken away and
// hung during it, read at its end. The faults' steps run one after another, each once the one
// before has finished (a server takes its time to stop or start); none holds up the run.
class DatabaseControl : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString title() const = 0;
    // Before the run, and it may block: the table holds windowRows rows of kWindowValue, older
    // than any reading, and nothing else. Empty when done, otherwise what went wrong.
    virtual QString setUp(qint64 windowRows) = 0;
    // --server and what else the logger needs to reach the table.
    virtual QStringList loggerArguments() const = 0;
    virtual QProcessEnvironment loggerEnvironment() const
    {
        return QProcessEnvironment::systemEnvironment();
    }
    // A file holding the password the logger is given, which must never reach its output.
    virtual QString passwordFile() const { return {}; }
    // After the run, and it may block: the table by time, or none with the reason in error.
    virtual std::optional<QList<TableRow>> readTable(QString *error) = 0;

    void takeAway()
    {
        enqueue([this](Done done) { doTakeAway(std::move(done)); });
    }
    void bringBack()
    {
        enqueue([this](Done done) { doBringBack(std::move(done)); });
    }
    void hang()
    {
        enqueue([this](Done done) { doHang(std::move(done)); });
    }
    void resume()
    {
        enqueue([this](Done done) { doResume(std::move(done)); });
    }
    // No step runs or waits.
    bool isIdle() const { return !m_busy && m_queue.isEmpty(); }

signals:
    // A step could not be done: the run cannot go on as planned.
    void failed(const QString &what);

protected:
    // Called once with an empty text when the step is done, or with what went wrong.
    using Done = std::function<void(const QString &)>;
    virtual void doTakeAway(Done done) = 0;
    virtual void doBringBack(Done done) = 0;
    virtual void doHang(Done done) = 0;
    virtual void doResume(Done done) = 0;

    // Runs a program aside and calls done when it has ended.
    void runAside(const QString &program, const QStringList &arguments, Done done,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Rows of the window in statements of many rows each, on an open connection, their times
    // written in the given form. A server with a time type keeps no form; the stand-in keeps
    // its times as text, in the form its own inserts write.
    static QString fillWindow(QSqlDatabase &db, qint64 rows,
        const QString &timeForm = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The table by time on an open connection.
    static std::optional<QList<TableRow>> selectTable(QSqlDatabase &db, QString *error);

private:
    void enqueue(std::function<void(Done)> step);
    void runNext();

    QList<std::function<void(Done)>> m_queue;
    bool m_busy = false;
};
