// SPDX-License-Identifier: MIT
#include "connectionkeeper.h"

#include "odbccatalog.h"
#include "sqlbrowser.h"

#include <pirolan/pirolanerror.h>

#include <QRandomGenerator>
#include <QTimer>

ConnectionKeeper::ConnectionKeeper(DatabaseConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_retryTimer(new QTimer(this))
{
    // Single-shot: each retry is started again by schedule() or awayTryingNow().
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &ConnectionKeeper::retry);
}

ConnectionKeeper::~ConnectionKeeper() = default;

void ConnectionKeeper::setTimings(const LinkTimings &timings)
{
    m_timings = timings;
    m_pauseMs = timings.reconnectFirstMs;
}

std::optional<ConnectionKeeper::Refusal> ConnectionKeeper::openTarget(const DatabaseTarget &target)
{
    try {
        m_connection.open(target);
        return std::nullopt;
    } catch (const PirolanError &error) {
        // The reason is read before the connection is closed, so a half-open connection is not
        // kept after a refusal.
        const ConnectFailure why = m_connection.lastOpenFailure();
        m_connection.close();
        return Refusal { error.kind(), error.message(), why };
    }
}

void ConnectionKeeper::open(const LoginInput &login, Opened done)
{
    m_login = login;
    // The identity is cleared first, so a failure while resolving the target leaves none.
    m_target.clear();
    const bool retrying = m_state == State::Away;
    if (m_state == State::Closed)
        m_state = State::Opening;
    const auto finish = [this, done, retrying](const std::optional<Refusal> &refusal) {
        // A retry from Away whose link was closed meanwhile closes the connection and never calls
        // done. A refusal while Opening returns the state to Closed, while a refusal in Away stays
        // Away for retry() to reschedule.
        if (retrying && m_state == State::Closed) { // the link ended while the Browser was asked
            m_connection.close();
            return;
        }
        if (!refusal) {
            m_state = State::Open;
            m_retryTimer->stop();
            // Success resets the backoff, so a later outage starts again from the first pause.
            m_pauseMs = m_timings.reconnectFirstMs;
        } else if (m_state == State::Opening) {
            m_state = State::Closed;
        }
        done(refusal);
    };
    DatabaseTarget target;
    try {
        target = resolveDatabaseTarget(login, OdbcCatalog::dataSources());
    } catch (const PirolanError &error) {
        // A refusal from resolving the target carries no ConnectFailure of its own.
        finish(Refusal { error.kind(), error.message() });
        return;
    }
    m_target = targetIdentity(target);
    if (target.kind == DatabaseTarget::Kind::SqlServer)
        target.connectOptions
            = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(m_timings.loginTimeoutSeconds);
    // Anything but a named SQL Server instance opens at once, and done runs before open() returns.
    if (target.kind != DatabaseTarget::Kind::SqlServer || target.instance.isEmpty()) {
        finish(openTarget(target));
        return;
    }
    // FreeTDS asks the SQL Server Browser itself, but waits 16 s for an answer that may never
    // come, and then names no cause.
    delete m_lookup;
    // The Browser is asked directly, waiting 2000 ms on port 1434; the port it gives goes into the
    // connection string.
    m_lookup = new InstancePortLookup(target.host, target.instance, 2000, 1434, this);
    const auto ended = [this] {
        m_lookup->deleteLater();
        m_lookup = nullptr;
    };
    connect(
        m_lookup, &InstancePortLookup::found, this, [this, target, finish, ended](quint16 port) {
            ended();
            DatabaseTarget reached = target;
            reached.databaseName = sqlServerConnectionString(target, QString::number(port));
            finish(openTarget(reached));
        });
    connect(m_lookup, &InstancePortLookup::failed, this,
        [finish, ended](const QString &kind, const QString &message) {
            ended();
            // A Browser that does not answer counts as nothing being there, so the next try comes
            // after the short pause.
            finish(Refusal { kind, message, ConnectFailure::NothingThere });
        });
    m_lookup->start();
}

void ConnectionKeeper::away(ConnectFailure why)
{
    m_connection.close();
    // The pause is reset only when first going away. Going away again while already Away keeps the
    // backoff growing.
    if (m_state != State::Away)
        m_pauseMs = m_timings.reconnectFirstMs;
    m_state = State::Away;
    schedule(why);
}

void ConnectionKeeper::awayTryingNow(const LoginInput &login)
{
    m_login = login;
    m_connection.close();
    m_state = State::Away;
    m_pauseMs = m_timings.reconnectFirstMs;
    // A zero timeout runs retry() from the event loop after this call returns, not within it.
    m_retryTimer->start(0);
}

void ConnectionKeeper::close()
{
    m_retryTimer->stop();
    m_connection.close();
    m_state = State::Closed;
}

void ConnectionKeeper::schedule(ConnectFailure why)
{
    int pause = m_pauseMs;
    // NothingThere and LoginRefused use their own fixed pauses and leave the backoff alone. Other
    // uses the current pause and doubles it for the next try: 1000 ms now, then 2000, then 4000,
    // up to the longest.
    switch (why) {
    case ConnectFailure::NothingThere:
        // Nothing answers at all: trying costs nothing, and a server back is found at once.
        pause = m_timings.reconnectNothingThereMs;
        break;
    case ConnectFailure::LoginRefused:
        pause = m_timings.loginRefusedPauseMs;
        break;
    case ConnectFailure::Other:
        m_pauseMs = std::min(m_pauseMs * 2, m_timings.reconnectLongestMs);
        break;
    }
    // A tenth either way, so stations that lost one server do not all come back at once.
    const double jitter = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
    m_retryTimer->start(int(pause * jitter));
}

void ConnectionKeeper::retry()
{
    // A timeout after the link was closed or reopened does nothing.
    if (m_state != State::Away)
        return;
    open(m_login, [this](const std::optional<Refusal> &refusal) {
        if (refusal) {
            // Still Away: the refusal's reason picks the next pause before the signal goes out.
            m_state = State::Away;
            schedule(refusal->why);
            emit refusedAgain(refusal->kind, refusal->message, refusal->why);
            return;
        }
        emit reopened();
    });
}
