// SPDX-License-Identifier: MIT
#include "linkcontroller.h"

#include "datetimetext.h"
#include "linktexts.h"
#include "threadanswers.h"

#include <pirolan/controltext.h>

#include <outboxwriter.h>
#include <serialreader.h>
#include <storageworker.h>

namespace {

using namespace LinkTexts;

} // namespace

// Every command to a worker is a queued call on its thread: they run there in the order made.
template <typename Work> void LinkController::onReader(Work work)
{
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader, work] { work(*reader); }, Qt::QueuedConnection);
}

// The worker in charge now: one left behind stuck in a driver is never asked anything again.
template <typename Work> void LinkController::onStorage(Work work)
{
    StorageWorker *storage = m_supervisor.worker();
    QMetaObject::invokeMethod(
        storage, [storage, work] { work(*storage); }, Qt::QueuedConnection);
}

template <typename Work> void LinkController::onWriter(Work work)
{
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, work] { work(*writer); }, Qt::QueuedConnection);
}

template <typename Work> void LinkController::onHistory(Work work)
{
    QMetaObject::invokeMethod(
        m_history, [history = m_history, work] { work(*history); }, Qt::QueuedConnection);
}

LinkController::LinkController(QObject *parent)
    : QObject(parent)
    , m_reader(new SerialReader)
    , m_writer(new OutboxWriter)
    , m_history(new HistoryWorker)
{
    m_readerThread.setObjectName(QStringLiteral("reader"));
    m_writerThread.setObjectName(QStringLiteral("outbox"));
    m_reader->moveToThread(&m_readerThread);
    m_writer->moveToThread(&m_writerThread);
    connect(&m_readerThread, &QThread::finished, m_reader, &QObject::deleteLater);
    connect(&m_writerThread, &QThread::finished, m_writer, &QObject::deleteLater);
    m_historyThread.setObjectName(QStringLiteral("history"));
    m_history->moveToThread(&m_historyThread);
    connect(&m_historyThread, &QThread::finished, m_history, &QObject::deleteLater);
    wireHistory();
    wireReader();
    wireStorage(m_supervisor.worker());
    wireWriter();
    connect(&m_supervisor, &StorageSupervisor::hung, this, &LinkController::onStorageHung);
    m_clock.setObjectName(QStringLiteral("Timer1"));
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &LinkController::onClockTick);
    m_steady.start();
    m_writerThread.start();
    m_historyThread.start();
    m_readerThread.start();
}

LinkController::~LinkController()
{
    m_clock.stop();
    // Shutdown is the one place that waits: first for the reader to hand over its last
    // readings, then for the storage thread to commit them.
    onReader([thread = &m_readerThread](SerialReader &reader) {
        reader.close();
        thread->quit();
    });
    m_readerThread.wait();
    onWriter([thread = &m_writerThread](OutboxWriter &writer) {
        writer.finish();
        thread->quit();
    });
    m_writerThread.wait();
    onHistory([thread = &m_historyThread](HistoryWorker &history) {
        history.finish();
        thread->quit();
    });
    m_historyThread.wait();
    // A storage thread stuck in a driver is not waited for past the stop deadline: what it
    // had not delivered is in the outbox.
    m_supervisor.shutdown([](StorageWorker &storage) {
        storage.DisconnectDatabase();
        storage.drain();
    });
}

void LinkController::wireReader()
{
    connect(m_reader, &SerialReader::opened, this, &LinkController::onOpened, Qt::QueuedConnection);
    connect(m_reader, &SerialReader::openFailed, this, &LinkController::onOpenFailed,
        Qt::QueuedConnection);
    connect(m_reader, &SerialReader::closed, this, &LinkController::onReaderClosed,
        Qt::QueuedConnection);
    connect(
        m_reader, &SerialReader::rateApplied, this,
        [this](qint32 baudRate) {
            // A rate changed on a running link is a change of what the readings mean.
            if (m_state == State::Linked)
                log(rateChanged(baudRate));
            emit rateApplied(baudRate);
        },
        Qt::QueuedConnection);
    connect(
        m_reader, &SerialReader::rateRefused, this,
        [this](const QString &message) {
            const QString kind = QStringLiteral("EComPort");
            log(kRateRefused.arg(kindAndMessage(kind, message)));
            emit commandFailed(kind, message);
        },
        Qt::QueuedConnection);
    connect(m_reader, &SerialReader::valuesShown, this, &LinkController::onValuesShown,
        Qt::QueuedConnection);
    connect(m_reader, &SerialReader::logged, this, &LinkController::log, Qt::QueuedConnection);
    connect(
        m_reader, &SerialReader::portOpenChanged, this,
        [this](bool open) {
            m_portOpen = open;
            emit portOpenChanged(open);
        },
        Qt::QueuedConnection);
    connect(m_reader, &SerialReader::failed, this, &LinkController::notifyFailure,
        Qt::QueuedConnection);

    // The reader's requests go, in the order made, to the outbox thread's queue when there is
    // an outbox, otherwise straight to the storage thread's. Direct connections: they run on
    // the reader thread and only post to the other thread's queue.
    const auto direct = Qt::DirectConnection;
    connect(
        m_reader, &SerialReader::valuesShown, m_reader,
        [this](const QStringList &values) {
            if (!m_historyInUse)
                return;
            const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
            onHistory([nowMs, values](HistoryWorker &history) { history.add(nowMs, values); });
        },
        direct);
    connect(
        m_reader, &SerialReader::storeRequested, m_reader,
        [this](const QDateTime &moment, const QString &t1, bool deleteFollows) {
            if (m_outboxInUse)
                onWriter([=](OutboxWriter &writer) { writer.store(moment, t1, deleteFollows); });
            else
                onStorage(
                    [=](StorageWorker &storage) { storage.store(moment, t1, deleteFollows); });
        },
        direct);
    connect(
        m_reader, &SerialReader::deleteOldestRequested, m_reader,
        [this] {
            if (m_outboxInUse)
                onWriter([](OutboxWriter &writer) { writer.deleteOldest(); });
            else
                onStorage([](StorageWorker &storage) { storage.deleteOldest(); });
        },
        direct);
    connect(
        m_reader, &SerialReader::deleteSkipped, m_reader,
        [this] {
            if (m_outboxInUse)
                onWriter([](OutboxWriter &writer) { writer.deleteSkipped(); });
        },
        direct);
    connect(
        m_reader, &SerialReader::clearRequested, m_reader,
        [this] {
            if (m_outboxInUse)
                onWriter([](OutboxWriter &writer) { writer.passClear(); });
            else
                onStorage([](StorageWorker &storage) { storage.clearTable(); });
        },
        direct);
}

void LinkController::wireStorage(StorageWorker *storage)
{
    connect(storage, &StorageWorker::connected, this, &LinkController::onConnected,
        Qt::QueuedConnection);
    connect(storage, &StorageWorker::connectFailed, this, &LinkController::onConnectFailed,
        Qt::QueuedConnection);
    connect(storage, &StorageWorker::disconnected, this, &LinkController::onDisconnected,
        Qt::QueuedConnection);
    connect(
        storage, &StorageWorker::storeFailed, this,
        [this](const QString &kind, const QString &message, const QString &t1, bool setAside) {
            // A reading that was not stored is logged; the window is not brought back for it.
            // A first field that is no reading says so itself; a value the database refused
            // is named, with the database's words.
            if (!OutboxWriter::unfitReason(t1).isEmpty())
                log(storeFailed(kind, message));
            else
                log(valueRefused(t1, message, setAside));
        },
        Qt::QueuedConnection);
    connect(
        storage, &StorageWorker::deleteOldestFailed, this,
        [this](const QString &, const QString &message) {
            notifyFailure(kDeleteFailed);
            log(kDeleteRefused.arg(message));
        },
        Qt::QueuedConnection);
    connect(storage, &StorageWorker::tableCleared, this, &LinkController::tableCleared,
        Qt::QueuedConnection);
    connect(
        storage, &StorageWorker::clearFailed, this,
        [this](const QString &, const QString &message) {
            notifyFailure(kClearFailed);
            log(kClearRefused.arg(message));
        },
        Qt::QueuedConnection);
    connect(
        storage, &StorageWorker::readingsCommitted, this,
        [this](const QStringList &t1) {
            m_storedToday.add(t1.size(), QDateTime::currentDateTime());
            emit readingsCommitted(t1);
        },
        Qt::QueuedConnection);
    connect(storage, &StorageWorker::historyRead, this, &LinkController::historyRead,
        Qt::QueuedConnection);
    connect(storage, &StorageWorker::rowsCounted, this, &LinkController::rowsCounted,
        Qt::QueuedConnection);
    wireOutbox(storage);
    wireWriterToStorage(storage);
}

// The outbox thread: what it keeps is delivered by the storage thread; the clear and the
// disconnect pass through it, so they come behind every reading asked for before them.
void LinkController::wireWriterToStorage(StorageWorker *storage)
{
    const auto queued = Qt::QueuedConnection;
    connect(
        m_writer, &OutboxWriter::appended, storage,
        [storage](qint64 count, qint64 lastId) { storage->appended(count, lastId); }, queued);
    connect(m_writer, &OutboxWriter::notKept, storage, &StorageWorker::takeNotKept, queued);
    connect(
        m_writer, &OutboxWriter::writableAgain, storage, &StorageWorker::outboxWritable, queued);
    connect(m_writer, &OutboxWriter::clearPassed, storage, &StorageWorker::clearTable, queued);
    connect(m_writer, &OutboxWriter::disconnectPassed, storage, &StorageWorker::DisconnectDatabase,
        queued);
    // Told as the storage thread's own are.
    connect(m_writer, &OutboxWriter::storeRefused, storage, &StorageWorker::storeFailed, queued);
    connect(m_writer, &OutboxWriter::outboxFailed, storage, &StorageWorker::outboxFailed, queued);
    connect(m_writer, &OutboxWriter::outboxTrimmed, storage, &StorageWorker::outboxTrimmed, queued);
    // The statements of a link are for the database it chose: the writer hears of it before
    // the port is opened, so before the first reading.
    connect(
        storage, &StorageWorker::targetChosen, this,
        [this](const QString &target) {
            m_target = target;
            if (!m_outboxInUse)
                return;
            onWriter([target](OutboxWriter &writer) { writer.setTarget(target); });
            if (m_keepTrying && m_state == State::Connecting)
                openReader();
        },
        queued);
}

// The history file is a convenience: what goes wrong with it is logged, never a failure notice.
void LinkController::wireHistory()
{
    const auto queued = Qt::QueuedConnection;
    connect(m_history, &HistoryWorker::rowsRead, this, &LinkController::keptHistoryRead, queued);
    connect(
        m_history, &HistoryWorker::csvSaved, this, &LinkController::keptHistoryCsvSaved, queued);
    connect(
        m_history, &HistoryWorker::unavailable, this,
        [this](const QString &path, const QString &reason, int retryMinutes) {
            m_historyTrouble = reason;
            log(historyUnavailable(path, reason, retryMinutes));
        },
        queued);
    connect(
        m_history, &HistoryWorker::availableAgain, this,
        [this](const QString &path) {
            m_historyTrouble.clear();
            log(historyBack(path));
        },
        queued);
    connect(
        m_history, &HistoryWorker::setAside, this,
        [this](const QString &path, const QString &asidePath) {
            log(historySetAside(path, asidePath));
        },
        queued);
}

void LinkController::wireWriter()
{
    const auto queued = Qt::QueuedConnection;
    connect(
        m_writer, &OutboxWriter::appended, this,
        [this](qint64, qint64, const QList<qint32> &waitsUs) {
            if (!waitsUs.isEmpty())
                emit statementsDurable(waitsUs);
        },
        queued);
}

// The storage thread disconnects behind every reading the outbox thread was asked to keep.
void LinkController::disconnectStorage()
{
    if (m_outboxInUse)
        onWriter([](OutboxWriter &writer) { writer.passDisconnect(); });
    else
        onStorage([](StorageWorker &storage) { storage.DisconnectDatabase(); });
}

// What the outbox tells the operator: an outage once, with its end, and what waits.
void LinkController::wireOutbox(StorageWorker *storage)
{
    const auto queued = Qt::QueuedConnection;
    const auto logs
        = [this](auto text) { return [this, text](auto... values) { log(text(values...)); }; };
    const auto notifies = [this](auto text) {
        return [this, text](auto... values) { notifyFailure(text(values...)); };
    };
    connect(
        storage, &StorageWorker::databaseLost, this,
        [this](const QString &kind, const QString &message) {
            m_databaseAway = true;
            m_databaseTrouble = kindAndMessage(kind, message);
            notifyFailure(databaseLost(kind, message));
        },
        queued);
    connect(
        storage, &StorageWorker::databaseBack, this,
        [this](qint64 delivered) {
            m_databaseAway = false;
            m_databaseTrouble.clear();
            log(databaseBack(delivered));
        },
        queued);
    connect(storage, &StorageWorker::leftoverFound, this, logs(leftoverFound), queued);
    connect(storage, &StorageWorker::leftUndelivered, this, logs(leftUndelivered), queued);
    connect(storage, &StorageWorker::outboxFailed, this, notifies(outboxFailed), queued);
    connect(storage, &StorageWorker::outboxBack, this, logs(outboxBack), queued);
    connect(storage, &StorageWorker::outboxUnreadable, this, notifies(outboxUnreadable), queued);
    connect(storage, &StorageWorker::heldDropped, this, notifies(heldDropped), queued);
    connect(storage, &StorageWorker::otherTargetWaiting, this, logs(otherTargetWaiting), queued);
    connect(storage, &StorageWorker::outboxTrimmed, this, logs(outboxTrimmed), queued);
    connect(
        storage, &StorageWorker::loginRefused, this,
        [this](const QString &kind, const QString &message) {
            m_databaseTrouble = kindAndMessage(kind, message);
            notifyFailure(loginRefused(m_timings.loginRefusedPauseMs / 60000, kind, message));
        },
        queued);
    connect(
        storage, &StorageWorker::backlogChanged, this,
        [this](qint64 waiting) {
            m_backlog = waiting;
            emit backlogChanged(waiting);
        },
        queued);
}

QString LinkController::outboxPath(const QString &folder)
{
    return folder + QStringLiteral("/outbox.sqlite");
}

QString LinkController::historyPath(const QString &folder)
{
    return folder + QStringLiteral("/history.sqlite");
}

void LinkController::setHistoryTimings(const HistoryTimings &timings)
{
    onHistory([timings](HistoryWorker &history) { history.setTimings(timings); });
}

void LinkController::readKeptHistory(qint64 fromMs, qint64 toMs)
{
    onHistory([fromMs, toMs](HistoryWorker &history) { history.read(fromMs, toMs); });
}

void LinkController::saveKeptHistoryCsv(const QString &csvPath, qint64 fromMs, qint64 toMs)
{
    onHistory([csvPath, fromMs, toMs](
                  HistoryWorker &history) { history.saveCsv(csvPath, fromMs, toMs); });
}

void LinkController::setTimings(const LinkTimings &timings)
{
    m_timings = timings;
    m_staleness.setLeastSilenceMs(timings.staleAfterMs);
    m_supervisor.setTimings(timings);
    watchStorage();
    onWriter([timings](OutboxWriter &writer) { writer.setTimings(timings); });
}

void LinkController::setStateDirectory(const QString &folder, qint64 outboxLimitBytes)
{
    m_outboxInUse = true;
    const QString path = outboxPath(folder);
    m_outboxPath = path;
    m_outboxLimitBytes = outboxLimitBytes;
    onWriter([path, outboxLimitBytes](
                 OutboxWriter &writer) { writer.useOutbox(path, outboxLimitBytes); });
    onStorage([path, outboxLimitBytes](
                  StorageWorker &storage) { storage.useOutbox(path, outboxLimitBytes, true); });
    m_historyInUse = true;
    onHistory([history = historyPath(folder)](HistoryWorker &worker) { worker.useFile(history); });
}

void LinkController::connectLink(const LoginInput &login, const QString &portName, bool keepTrying)
{
    if (m_state != State::Idle)
        return;
    if (!m_refusal.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { failLink(QString(), m_refusal, m_refusal); }, Qt::QueuedConnection);
        return;
    }
    const quint64 attempt = ++m_attempt;
    m_login = login;
    m_readerRequested = false;
    m_devicePath = SerialReader::devicePath(portName);
    m_keepTrying = keepTrying;
    m_databaseAway = false;
    m_databaseTrouble.clear();
    setState(State::Connecting);
    onStorage([login, attempt, keepTrying](
                  StorageWorker &storage) { storage.ConnectDatabase(login, attempt, keepTrying); });
}

void LinkController::refuseLinks(const QString &text)
{
    m_refusal = text;
}

void LinkController::onConnected(quint64 attempt)
{
    // An abandoned attempt: the disconnect queued behind it closes the connection again.
    if (attempt != m_attempt || (m_state != State::Connecting && m_state != State::Linked))
        return;
    // A database not there yet was told instead (keepTrying).
    if (!m_databaseAway)
        log(kConnected);
    openReader();
}

// The port opens once the database is open; an unattended start opens it as soon as the
// readings' database is known, so no line waits for a login.
void LinkController::openReader()
{
    if (m_readerRequested)
        return;
    m_readerRequested = true;
    onReader([path = m_devicePath, keepTrying = m_keepTrying](
                 SerialReader &reader) { reader.open(path, keepTrying); });
}

void LinkController::onConnectFailed(quint64 attempt, const QString &kind, const QString &message)
{
    if (attempt != m_attempt || (m_state != State::Connecting && m_state != State::Linked))
        return;
    QString text = failureText(kind, message);
    // The connection component's own errors say so on a second line.
    if (kind == QLatin1String("EDatabaseError"))
        text += QStringLiteral("\rОшибка соединения");
    // An unattended start opened the port before the database answered: it closes again.
    if (m_state == State::Linked) {
        m_clock.stop();
        onReader([](SerialReader &reader) { reader.close(); });
    }
    setState(State::Idle);
    failLink(kind, message, text);
}

// A link that did not come about is told in its message box and in the event log alike, so
// events.log and the journal keep why "Связь" failed after the box is closed.
void LinkController::failLink(const QString &kind, const QString &message, const QString &boxText)
{
    log(linkFailed(kind, message));
    emit connectFailed(kind, boxText);
}

void LinkController::onOpened()
{
    if (m_state != State::Connecting)
        return; // abandoned: the close queued behind the open closes the port again
    setState(State::Linked);
    m_staleness.start(m_steady.elapsed());
    m_stale = false;
    m_clock.start();
    emit clockTicked(QDateTime::currentDateTime());
}

void LinkController::onValuesShown(const QStringList &values)
{
    m_staleness.lineCompleted(m_steady.elapsed());
    setStale(false);
    emit valuesShown(values);
}

// The status clock, every second while linked; it is also when silence is noticed.
void LinkController::onClockTick()
{
    if (m_state == State::Linked && m_staleness.isStale(m_steady.elapsed()))
        setStale(true);
    emit clockTicked(QDateTime::currentDateTime());
}

void LinkController::setStale(bool stale)
{
    if (stale == m_stale)
        return;
    m_stale = stale;
    log(stale ? kStale : kLiveAgain);
    emit stalenessChanged(stale);
}

qint64 LinkController::silentSeconds() const
{
    return m_staleness.silenceMs(m_steady.elapsed()) / 1000;
}

void LinkController::onOpenFailed(const QString &message)
{
    if (m_state != State::Connecting)
        return;
    disconnectStorage();
    setState(State::Idle);
    const QString kind = QStringLiteral("EComPort");
    log(linkFailed(kind, message));
    // The database's line was logged when it opened: the log says it did not stay open.
    log(kClosedAgain);
    emit connectFailed(kind, failureText(kind, message));
}

void LinkController::stop()
{
    switch (m_state) {
    case State::Stopping:
        return;
    case State::Linked:
        setState(State::Stopping);
        m_clock.stop();
        // Nothing is expected of the meter any more: its readings are not called stale.
        if (m_stale) {
            m_stale = false;
            emit stalenessChanged(false);
        }
        onReader([](SerialReader &reader) { reader.close(); });
        return;
    case State::Connecting:
        ++m_attempt; // whatever the pending login or opening answers is ignored
        // A login that hangs is left behind, so the next "Связь" does not wait for it.
        replaceStorage();
        [[fallthrough]];
    case State::Idle:
        // Closing what is closed does nothing; Stop says its line all the same.
        onReader([](SerialReader &reader) { reader.close(); });
        disconnectStorage();
        setState(State::Idle);
        log(kDisconnected);
        return;
    }
}

void LinkController::onReaderClosed()
{
    if (m_state != State::Stopping || m_disconnectRequested)
        return;
    // Behind every reading the reader handed over before it closed.
    m_disconnectRequested = true;
    disconnectStorage();
}

void LinkController::onDisconnected()
{
    if (m_state != State::Stopping || !m_disconnectRequested)
        return;
    m_disconnectRequested = false;
    setState(State::Idle);
    log(kDisconnected);
}

void LinkController::setBaudRate(qint32 baudRate)
{
    m_baudRate = baudRate;
    onReader([baudRate](SerialReader &reader) { reader.setBaudRate(baudRate); });
}

void LinkController::clearTable()
{
    // Through the reader, so the clear is queued behind every store it has asked for.
    onReader([](SerialReader &reader) { reader.requestClear(); });
}

void LinkController::countRows(quint64 token)
{
    if (m_state != State::Linked) {
        QMetaObject::invokeMethod(
            this, [this, token] { emit rowsCounted(token, -1); }, Qt::QueuedConnection);
        return;
    }
    onStorage([token](StorageWorker &storage) { storage.countRows(token); });
}

void LinkController::readHistory(const QDateTime &since, const QDateTime &before, int most)
{
    if (m_state != State::Linked)
        return;
    onStorage([since, before, most](
                  StorageWorker &storage) { storage.readHistory(since, before, most); });
}

void LinkController::setSaveEnabled(bool on)
{
    onReader([on](SerialReader &reader) { reader.setSaveEnabled(on); });
}

void LinkController::setDeleteEnabled(bool on)
{
    onReader([on](SerialReader &reader) { reader.setDeleteEnabled(on); });
}

void LinkController::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    watchStorage();
    emit stateChanged(state);
}

// The storage thread is asked whether it answers while there is a link; stopping gives it
// less time, since what it has not delivered waits in the outbox.
void LinkController::watchStorage()
{
    if (!m_outboxInUse || m_state == State::Idle)
        m_supervisor.unwatch();
    else
        m_supervisor.watch(
            m_state == State::Stopping ? m_timings.stopDeadlineMs : m_timings.hangDeadlineMs);
}

// A fresh storage worker in place of the one in charge, which is left behind (it may be
// stuck in a driver): wired, and told where the outbox is.
StorageWorker *LinkController::replaceStorage()
{
    disconnect(m_writer, nullptr, m_supervisor.worker(), nullptr);
    StorageWorker *fresh = m_supervisor.replace();
    wireStorage(fresh);
    if (m_outboxInUse) {
        onStorage([path = m_outboxPath, limit = m_outboxLimitBytes](
                      StorageWorker &storage) { storage.useOutbox(path, limit, true); });
    }
    return fresh;
}

void LinkController::onStorageHung(qint64 silentMs)
{
    // Without an outbox the worker's queue holds readings only it has: it is never left.
    if (!m_outboxInUse)
        return;
    const qint64 oldSession = m_supervisor.worker()->sessionId();
    const std::shared_ptr<LeftBehind> oldConnection = m_supervisor.worker()->leftBehind();
    const QString seconds = QString::number(silentMs / 1000);
    switch (m_state) {
    case State::Idle:
        return;
    case State::Stopping:
        // Stop ends now: the readings not yet delivered wait in the outbox.
        replaceStorage();
        m_disconnectRequested = false;
        setState(State::Idle);
        log(kDisconnected);
        return;
    case State::Connecting: {
        replaceStorage();
        if (m_keepTrying) {
            onStorage([login = m_login, attempt = m_attempt](StorageWorker &storage) {
                storage.ConnectDatabase(login, attempt, true);
            });
            return;
        }
        ++m_attempt;
        setState(State::Idle);
        const QString kind = QStringLiteral("EOleException");
        const QString message = QStringLiteral("Сервер не ответил за %1 с").arg(seconds);
        failLink(kind, message, failureText(kind, message));
        return;
    }
    case State::Linked:
        break;
    }
    m_databaseAway = true;
    m_databaseTrouble = kServerSilent.arg(silentMs / 1000);
    notifyFailure(databaseHung(silentMs / 1000));
    replaceStorage();
    onStorage([login = m_login, oldSession, oldConnection](
                  StorageWorker &storage) { storage.resume(login, oldSession, oldConnection); });
}

// A question queued behind each thread's work; the answer is a note in a board the asker owns
// with the threads, so nothing has to outlive anything.
void LinkController::askThreads(const std::shared_ptr<ThreadAnswers> &answers)
{
    onReader([answers](SerialReader &) { answers->answer(ThreadAnswers::Reader); });
    onWriter([answers](OutboxWriter &) { answers->answer(ThreadAnswers::Outbox); });
    onStorage([answers](StorageWorker &) { answers->answer(ThreadAnswers::Storage); });
}

// Log lines carry the meter's bytes and the servers' words (a refused value echoed back):
// their control characters are written out, so they reach the window, events.log and a
// terminal as text and never as a colour change or a line cut in two.
void LinkController::log(const QString &suffix)
{
    emit logLine(logLineText(escapedControls(suffix)));
}

void LinkController::notifyFailure(const QString &suffix)
{
    emit failureNotice(logLineText(escapedControls(suffix)));
}
