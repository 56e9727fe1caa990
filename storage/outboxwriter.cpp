// SPDX-License-Identifier: MIT
#include "outboxwriter.h"

#include <pirolan/controltext.h>
#include <pirolan/pirolanerror.h>

#include <QTimer>

OutboxWriter::OutboxWriter(QObject *parent)
    : QObject(parent)
    , m_reopenTimer(new QTimer(this))
{
    m_clock.start();
    m_reopenTimer->setSingleShot(true);
    connect(m_reopenTimer, &QTimer::timeout, this, &OutboxWriter::reopen);
    setTimings({});
}

OutboxWriter::~OutboxWriter() = default;

void OutboxWriter::setTimings(const LinkTimings &timings)
{
    m_reopenTimer->setInterval(timings.outboxRetryMs);
}

void OutboxWriter::useOutbox(const QString &path, qint64 limitBytes)
{
    if (m_outbox && m_outbox->path() == path)
        return;
    m_outbox = std::make_unique<Outbox>(path, limitBytes);
    m_usable = false;
    m_crashMarkSettled = false;
}

void OutboxWriter::setTarget(const QString &target)
{
    // Told again for the same database (an unattended start tells it before connecting and
    // once connected): nothing changes, and a pending delete is not made good twice.
    if (m_usable && target == m_target)
        return;
    drain(); // what was asked for before belongs to the database before
    m_target = target;
    m_crashMarkSettled = false;
    if (!m_outbox)
        return;
    if (m_usable) {
        try {
            m_outbox->setTarget(m_target);
            m_outbox->settlePendingDelete();
            m_deleteMarked = false;
            m_crashMarkSettled = true;
        } catch (const PirolanError &error) {
            lost(error);
            m_reopenTimer->start();
        }
        return;
    }
    if (!open() && !m_reopenTimer->isActive())
        m_reopenTimer->start();
}

// The outbox cannot be used: closed, and told once until it can be written again.
void OutboxWriter::lost(const PirolanError &error)
{
    m_usable = false;
    m_outbox->close();
    if (!m_failTold) {
        m_failTold = true;
        emit outboxFailed(error.message());
    }
}

// Opens the outbox for the current database; a delete a crash left pending is made good.
bool OutboxWriter::open()
{
    try {
        m_outbox->close();
        m_outbox->open();
        m_outbox->setTarget(m_target);
        m_outbox->settlePendingDelete();
        m_deleteMarked = false;
        m_crashMarkSettled = true;
        m_usable = true;
        return true;
    } catch (const PirolanError &error) {
        lost(error);
        return false;
    }
}

void OutboxWriter::store(const QDateTime &moment, const QString &t1, bool deleteFollows)
{
    enqueue({ Request::Kind::Store, moment, t1, deleteFollows });
}

void OutboxWriter::deleteOldest()
{
    enqueue({ Request::Kind::DeleteOldest });
}

void OutboxWriter::deleteSkipped()
{
    enqueue({ Request::Kind::DeleteSkipped });
}

void OutboxWriter::passClear()
{
    enqueue({ Request::Kind::Clear });
}

void OutboxWriter::passDisconnect()
{
    enqueue({ Request::Kind::Disconnect });
}

// Requests that arrive while a write runs wait in the thread's event queue; the drain
// scheduled by the first of them comes after all of them, so they are written together.
void OutboxWriter::enqueue(Request request)
{
    request.askedNs = m_clock.nsecsElapsed();
    m_queue.push_back(std::move(request));
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &OutboxWriter::drain, Qt::QueuedConnection);
}

void OutboxWriter::drain()
{
    m_drainScheduled = false;
    while (!m_queue.empty()) {
        std::vector<Request> run;
        while (!m_queue.empty() && m_queue.front().kind != Request::Kind::Clear
            && m_queue.front().kind != Request::Kind::Disconnect) {
            run.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        if (!run.empty())
            keep(run);
        if (m_queue.empty())
            break;
        const Request::Kind passed = m_queue.front().kind;
        m_queue.pop_front();
        releaseHeldStore(); // the storage thread has it before the clear or the disconnect
        if (passed == Request::Kind::Clear)
            emit clearPassed();
        else
            emit disconnectPassed();
    }
}

void OutboxWriter::finish()
{
    drain();
    releaseHeldStore();
}

QString OutboxWriter::unfitReason(const QString &t1)
{
    // An empty first field would be stored as 0 by a lenient server; a control character (a
    // NUL from a line break, an escape sequence) would cut a batch's text in the driver or
    // reach the table as noise.
    if (t1.isEmpty())
        return QStringLiteral("Поле T1 пусто, показание не записано");
    if (holdsControlCharacter(t1))
        return QStringLiteral("Поле T1 «%1» содержит управляющий символ, показание отложено")
            .arg(escapedControls(t1));
    return {};
}

// Told as a store the database refused; kept among the set-aside ones when it holds anything.
void OutboxWriter::refuse(const Request &request)
{
    const QString reason = unfitReason(request.t1);
    bool setAside = false;
    if (m_usable && !request.t1.isEmpty()) {
        try {
            m_outbox->setAside({ TemperatureTable::Statement::Kind::Store,
                                   TemperatureTable::timeText(request.moment), request.t1 },
                QStringLiteral("EDatabaseError - ") + reason);
            setAside = true;
        } catch (const PirolanError &) {
            // Told below all the same: it was no reading to keep.
        }
    }
    emit storeRefused(QStringLiteral("EDatabaseError"), reason, request.t1, setAside);
}

void OutboxWriter::keep(const std::vector<Request> &run)
{
    std::vector<TemperatureTable::Statement> statements;
    QList<qint32> waitsUs;
    // The delete pending mark as the run leaves it: set by a store made with "Delete Cir"
    // ticked (a refused one too, since its delete step follows all the same), cleared by the
    // delete step.
    std::optional<bool> pending;
    m_deleteAwaited = run.back().kind == Request::Kind::Store && run.back().deleteFollows;
    for (const Request &request : run) {
        if (request.kind == Request::Kind::Store) {
            pending = request.deleteFollows;
            if (!unfitReason(request.t1).isEmpty()) {
                refuse(request);
                continue;
            }
            statements.push_back({ TemperatureTable::Statement::Kind::Store,
                TemperatureTable::timeText(request.moment), request.t1 });
        } else {
            pending = false;
            if (request.kind == Request::Kind::DeleteSkipped)
                continue;
            statements.push_back({ TemperatureTable::Statement::Kind::DeleteOldest });
        }
        waitsUs.append(qint32(std::min<qint64>(INT32_MAX, request.askedNs / 1000)));
    }
    if (pending == m_deleteMarked)
        pending.reset(); // no write for a mark that stays as it is
    // The deletes that follow a store the outbox could not take share its fate: kept on disk
    // while the store is in memory only, a crash would leave the delete without its store.
    std::vector<TemperatureTable::Statement> followers;
    while (m_storeHandedOver && !statements.empty()
        && statements.front().kind == TemperatureTable::Statement::Kind::DeleteOldest) {
        followers.push_back(statements.front());
        statements.erase(statements.begin());
        waitsUs.removeFirst();
    }
    handOver(followers);
    if (!m_deleteAwaited)
        releaseHeldStore(); // its delete step was skipped ("Delete Cir" unticked meanwhile)
    if (statements.empty() && !pending)
        return;
    write(statements, pending, waitsUs);
}

void OutboxWriter::write(const std::vector<TemperatureTable::Statement> &statements,
    std::optional<bool> pending, const QList<qint32> &askedUs)
{
    if (!m_usable || !m_outbox) {
        handOver(statements);
        return;
    }
    const bool withStore = std::any_of(statements.begin(), statements.end(),
        [](const auto &s) { return s.kind == TemperatureTable::Statement::Kind::Store; });
    try {
        const qint64 dropped = m_outbox->append(statements, false, pending);
        if (withStore)
            m_storeHandedOver = false;
        if (pending)
            m_deleteMarked = *pending;
        if (dropped > 0)
            emit outboxTrimmed(dropped);
    } catch (const PirolanError &error) {
        // What waited in a deleted file is still the storage thread's to deliver: it reads
        // the file through its own connection.
        lost(error);
        handOver(statements);
        return;
    }
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    QList<qint32> waitsUs;
    waitsUs.reserve(askedUs.size());
    for (qint32 asked : askedUs)
        waitsUs.append(qint32(std::min<qint64>(INT32_MAX, now - asked)));
    emit appended(qint64(statements.size()), m_outbox->lastId(), waitsUs);
}

// Not on disk: the storage thread delivers them from memory, and the outbox is tried again.
// A store whose delete step is still to come is held back until it comes: sent apart, the
// store could be committed and the delete, in memory only, lost to a crash, leaving the
// rolling window a row larger.
void OutboxWriter::handOver(std::vector<TemperatureTable::Statement> statements)
{
    if (m_heldStore) {
        statements.insert(statements.begin(), *m_heldStore);
        m_heldStore.reset();
    }
    if (statements.empty())
        return;
    if (std::any_of(statements.begin(), statements.end(),
            [](const auto &s) { return s.kind == TemperatureTable::Statement::Kind::Store; }))
        m_storeHandedOver = true;
    if (m_deleteAwaited && statements.back().kind == TemperatureTable::Statement::Kind::Store) {
        m_heldStore = statements.back();
        statements.pop_back();
    }
    if (!statements.empty())
        emit notKept(QList<TemperatureTable::Statement>(statements.begin(), statements.end()));
    if (m_outbox && !m_reopenTimer->isActive())
        m_reopenTimer->start();
}

void OutboxWriter::releaseHeldStore()
{
    if (!m_heldStore)
        return;
    const TemperatureTable::Statement store = *m_heldStore;
    m_heldStore.reset();
    emit notKept({ store });
}

// The outbox is opened (or made anew) again; what it could not take was handed over.
void OutboxWriter::reopen()
{
    if (m_usable || !m_outbox)
        return;
    bool crashDeleteAppended = false;
    try {
        m_outbox->close();
        m_outbox->open();
        m_outbox->setTarget(m_target);
        if (m_crashMarkSettled) {
            // A delete the outbox could not take went to memory with what followed it, and a
            // store in memory is owed nothing on disk: a mark left in the file would have a
            // crash delete once more.
            m_outbox->append({}, false, false);
        } else {
            // The outbox could not be written since the link began (a power cut's disk
            // errors, a full disk): the mark is the last run's, its store may be delivered
            // by now, and its delete is owed still. Cleared unpaid, the window grew a row.
            crashDeleteAppended = m_outbox->deletePending();
            m_outbox->settlePendingDelete();
            m_crashMarkSettled = true;
        }
        m_deleteMarked = false;
    } catch (const PirolanError &) {
        m_outbox->close();
        m_reopenTimer->start();
        return;
    }
    m_usable = true;
    m_failTold = false;
    if (crashDeleteAppended)
        emit appended(1, m_outbox->lastId(), {});
    emit writableAgain();
}
