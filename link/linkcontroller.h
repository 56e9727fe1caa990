// SPDX-License-Identifier: MIT
#pragma once

#include "dailytally.h"
#include "stalenesswatch.h"
#include "storagesupervisor.h"

#include <connectionstring.h>
#include <historyworker.h>
#include <pirolan/linktimings.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

class OutboxWriter;
class SerialReader;
class StorageWorker;
class ThreadAnswers;

// The link: the database connection and the serial port, with the reader thread that owns
// the port and runs the line pipeline, the outbox thread that keeps every reading on disk the
// moment the pipeline asks for it, and the storage thread that owns the connection and
// delivers the outbox. With a state folder, a history thread keeps every channel's readings
// in the history file for the trend.
// Lives on the thread that drives it (the GUI thread of the window, the main thread of the
// benchmark). Every command returns at once; what happens comes back as signals, in order.
// No thread here ever waits for another, except the destructor, at shutdown.
class LinkController : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Linked, Stopping };
    Q_ENUM(State)

    explicit LinkController(QObject *parent = nullptr);
    // The line in hand and everything received run to their end, every queued statement is
    // committed, the database is disconnected and both threads end.
    ~LinkController() override;

    // OpenLink: connects the database with the login, then opens the port. Ignored unless
    // the link is idle. With keepTrying (an unattended start), a database or port that is
    // not there yet is waited for, readings kept in the outbox meanwhile, instead of the
    // link failing.
    void connectLink(const LoginInput &login, const QString &portName, bool keepTrying = false);
    // Every later connectLink links nothing and brings connectFailed with this text: another
    // program holds the state folder, and two would deliver the same outbox.
    void refuseLinks(const QString &text);
    // Ends the link. While connecting, the attempt is abandoned at once (a late result is
    // ignored); while linked, the line in hand finishes its steps, the port closes, what is
    // queued for the database is committed and the database disconnects.
    void stop();
    // The line rate: applied at once while linked, otherwise at the next opening.
    void setBaudRate(qint32 baudRate);
    // Empties the table after every reading already on its way to it. The caller unchecks
    // "Save SQL" first; tableCleared() says when to check it again.
    void clearTable();
    // Asks how many rows the table holds; rowsCounted() brings the answer with this token,
    // -1 when there is no link or the count failed.
    void countRows(quint64 token);
    // Reads T1 of the table's rows from since up to before (the newest most of them), while
    // linked; historyRead() brings them.
    void readHistory(const QDateTime &since, const QDateTime &before, int most);
    void setSaveEnabled(bool on);
    void setDeleteEnabled(bool on);
    // Keeps every reading in the outbox file in this folder until the database has committed
    // it, and reconnects by itself after an outage. Without it (tests, the benchmark's
    // baseline) readings go straight to the database. Set before linking.
    void setStateDirectory(const QString &folder, qint64 outboxLimitBytes);
    // The link's pauses and deadlines; tests give short ones. Set before linking.
    void setTimings(const LinkTimings &timings);
    void setHistoryTimings(const HistoryTimings &timings);
    // The outbox file of a state folder.
    static QString outboxPath(const QString &folder);
    // The history file of a state folder: every channel, for the trend and its CSV.
    static QString historyPath(const QString &folder);
    // Whether readings are kept in a history file (a state folder is set).
    bool keepsHistory() const { return m_historyInUse; }
    // Why the history file cannot be used, while it cannot; empty when it can.
    QString historyTrouble() const { return m_historyTrouble; }
    // The history file's rows whose last reading is in [fromMs, toMs], linked or not;
    // keptHistoryRead() brings them (none without a state folder).
    void readKeptHistory(qint64 fromMs, qint64 toMs);
    // Writes those rows to a CSV file on the history thread; keptHistoryCsvSaved() tells.
    void saveKeptHistoryCsv(const QString &csvPath, qint64 fromMs, qint64 toMs);
    // Statements waiting in the outbox for the database.
    qint64 backlog() const { return m_backlog; }
    // Whether the port is open right now: a linked meter that went away is waited for.
    bool portOpen() const { return m_portOpen; }
    // Linked, and no line for longer than the meter's pace allows (StalenessWatch).
    bool readingsStale() const { return m_stale; }
    // Seconds since the last line completed (or the link began).
    qint64 silentSeconds() const;
    // Readings this program committed to the table since midnight, local time; counting
    // starts again with the program, so a start after midnight counts from then.
    qint64 storedToday() const { return m_storedToday.count(QDate::currentDate()); }
    // The same count as it is shown: "1234", or "1234 (с 14:02)" when counting began today.
    QString storedTodayText() const { return m_storedToday.text(QDateTime::currentDateTime()); }
    // When the last reading was committed; invalid before the first.
    QDateTime lastStoredAt() const { return m_storedToday.lastAt(); }
    // The database the last link chose, as its identity ("sqlite:/path", "sqlserver://host:1433/
    // Pirolan"; never a password); empty before the first.
    QString target() const { return m_target; }
    // Why the database is away ("kind - message"), while it is; empty when it answers.
    QString databaseTrouble() const { return m_databaseTrouble; }
    // Asks each of the link's threads, behind whatever it is doing, to note in answers that it
    // got to the question. A storage thread left stuck in a driver is not asked: the one that
    // took over is.
    void askThreads(const std::shared_ptr<ThreadAnswers> &answers);

    State state() const { return m_state; }
    qint32 baudRate() const { return m_baudRate; }
    bool clockRunning() const { return m_clock.isActive(); }

    // The two worker threads, for tests that hold one of them on purpose.
    QThread &readerThread() { return m_readerThread; }
    QThread &storageThread() { return *m_supervisor.thread(); }
    QThread &writerThread() { return m_writerThread; }
    QThread &historyThread() { return m_historyThread; }

signals:
    void stateChanged(LinkController::State state);
    // An event-log line: date-time text and suffix.
    void logLine(const QString &line);
    // The failure notice: a log line, and the window is brought back from the tray.
    void failureNotice(const QString &line);
    void valuesShown(const QStringList &values);
    // A connection attempt failed: the text of its message box. Its event-log line
    // (" : Связь не установлена: …") comes just before, as a logLine.
    void connectFailed(const QString &kind, const QString &text);
    // A command failed outside connecting (a rate the port refused): for the standard
    // error box.
    void commandFailed(const QString &kind, const QString &message);
    // removed: the rows the delete took, -1 where the database does not tell.
    void tableCleared(qint64 removed);
    void rowsCounted(quint64 token, qint64 rows);
    // The status clock, every second while linked.
    void clockTicked(const QDateTime &now);
    // The rate the open port has taken.
    void rateApplied(qint32 baudRate);
    // T1 of readings that are committed to the table, in order.
    void readingsCommitted(const QStringList &t1);
    // T1 of the table's rows as (ms since the epoch, value), in time order.
    void historyRead(const QList<QPair<qint64, double>> &points);
    // Rows of the history file, oldest first.
    void keptHistoryRead(const HistoryRows &rows);
    // error is empty when the file was written.
    void keptHistoryCsvSaved(const QString &csvPath, const QString &error);
    // Statements are durable in the outbox: how long each waited from its pipeline step (µs).
    void statementsDurable(const QList<qint32> &waitsUs);
    // The number of statements waiting in the outbox changed.
    void backlogChanged(qint64 waiting);
    // The port opened or closed: by the link, or the meter going away and coming back.
    void portOpenChanged(bool open);
    // The readings shown turned stale, or live again.
    void stalenessChanged(bool stale);

private:
    template <typename Work> void onReader(Work work);
    template <typename Work> void onStorage(Work work);
    template <typename Work> void onWriter(Work work);
    template <typename Work> void onHistory(Work work);
    void wireHistory();
    void wireWriter();
    void disconnectStorage();
    void wireReader();
    void wireStorage(StorageWorker *storage);
    void wireWriterToStorage(StorageWorker *storage);
    void onStorageHung(qint64 silentMs);
    StorageWorker *replaceStorage();
    void openReader();
    void watchStorage();
    void wireOutbox(StorageWorker *storage);
    void setState(State state);
    void onConnected(quint64 attempt);
    void onConnectFailed(quint64 attempt, const QString &kind, const QString &message);
    void failLink(const QString &kind, const QString &message, const QString &boxText);
    void onOpened();
    void onOpenFailed(const QString &message);
    void onReaderClosed();
    void onDisconnected();
    void log(const QString &suffix);
    void notifyFailure(const QString &suffix);
    void onValuesShown(const QStringList &values);
    void onClockTick();
    void setStale(bool stale);

    QThread m_readerThread;
    QThread m_writerThread;
    SerialReader *m_reader = nullptr;
    StorageSupervisor m_supervisor;
    OutboxWriter *m_writer = nullptr;
    QThread m_historyThread;
    HistoryWorker *m_history = nullptr;
    std::atomic<bool> m_historyInUse = false; // set before linking, read on the reader thread
    QString m_historyTrouble;
    std::atomic<bool> m_outboxInUse = false; // set before linking, read on the reader thread
    QTimer m_clock;
    State m_state = State::Idle;
    quint64 m_attempt = 0;
    QString m_devicePath;
    LoginInput m_login;
    bool m_readerRequested = false; // the port of this attempt is asked to open
    QString m_outboxPath;
    qint64 m_outboxLimitBytes = 0;
    bool m_keepTrying = false;
    QString m_refusal;
    bool m_databaseAway = false; // lost, and not yet back with the outbox delivered
    QString m_databaseTrouble;
    DailyTally m_storedToday;
    QString m_target;
    qint32 m_baudRate = 9600;
    bool m_disconnectRequested = false;
    qint64 m_backlog = 0;
    bool m_portOpen = false;
    QElapsedTimer m_steady;
    StalenessWatch m_staleness;
    bool m_stale = false;
    LinkTimings m_timings;
};
