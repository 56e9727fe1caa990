// SPDX-License-Identifier: MIT
#pragma once

#include "connectionstring.h"
#include "databaseconnection.h"
#include "failureclass.h"

#include <pirolan/linktimings.h>

#include <QObject>

#include <functional>
#include <optional>

class InstancePortLookup;
class QTimer;

// Keeps the one connection open for the link: opens the database a login leads to (asking the
// SQL Server Browser first for a named instance, without waiting for it) and, once the database
// has gone away, opens it again on a schedule that suits the failure: every second while
// nothing answers at all, rarely after a refused login (a lockout policy counts tries), doubling
// up to a limit otherwise. Lives on the storage thread, with the connection.
class ConnectionKeeper : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Closed, // no link
        Opening, // the operator's connect, under way
        Open,
        Away, // the link goes on, the database is tried again until it answers
    };

    // A refusal, as a value: it outlives the exception that carried it.
    struct Refusal
    {
        QString kind;
        QString message;
        ConnectFailure why = ConnectFailure::Other;
    };
    using Opened = std::function<void(const std::optional<Refusal> &)>;

    explicit ConnectionKeeper(DatabaseConnection &connection, QObject *parent = nullptr);
    ~ConnectionKeeper() override;

    void setTimings(const LinkTimings &timings);
    // Opens the database the login leads to; done runs once it is open or refused. The
    // database's identity (targetIdentity) is known as soon as the login is resolved.
    void open(const LoginInput &login, Opened done);
    // The database went away: the connection is closed and opened again, on the schedule
    // for why, until it answers (reopened()); each refusal meanwhile is told by refusedAgain().
    void away(ConnectFailure why);
    // Tried again at once, as the first try after taking over a link.
    void awayTryingNow(const LoginInput &login);
    // The link ends: the connection closes and nothing is tried any more.
    void close();

    State state() const { return m_state; }
    // The identity of the database of the last login resolved, or empty.
    const QString &target() const { return m_target; }

signals:
    void reopened();
    void refusedAgain(const QString &kind, const QString &message, ConnectFailure why);

private:
    std::optional<Refusal> openTarget(const DatabaseTarget &target);
    void schedule(ConnectFailure why);
    void retry();

    DatabaseConnection &m_connection;
    LinkTimings m_timings;
    State m_state = State::Closed;
    LoginInput m_login;
    QString m_target;
    int m_pauseMs = 1000;
    QTimer *m_retryTimer = nullptr;
    InstancePortLookup *m_lookup = nullptr;
};
