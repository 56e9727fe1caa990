// SPDX-License-Identifier: MIT
#pragma once

#include "temperaturetable.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// The statements on their way to the database, kept in a local SQLite file until the
// database has committed them, so neither an outage nor a crash loses a reading. A batch is
// durable (written through to the disk) before it is sent; statements leave in the order they
// came. Each statement records the database it is for (targetIdentity): only a link to that
// database delivers it. Lives on one thread: its connection may only be used there. Failures
// are thrown as EDatabaseError naming the file and the reason.
class Outbox
{
public:
    struct Entry
    {
        qint64 id = 0;
        TemperatureTable::Statement statement;
        int attempts = 0;
    };

    // About 10 million readings.
    static constexpr qint64 kDefaultLimitBytes = qint64(1) << 30;
    // What a statement takes in the file, with its index and the write-ahead log's share.
    static constexpr qint64 kBytesPerStatement = 100;

    Outbox(QString path, qint64 limitBytes = kDefaultLimitBytes);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // What waits for one database: its identity ("" for statements of an outbox that did not
    // record their database yet), how many, and the times of the oldest and newest readings.
    struct TargetSummary
    {
        QString target;
        qint64 count = 0;
        QString oldest;
        QString newest;
    };

    // Opens or creates the file (and its folder, 0700; the file 0600). Opening an open outbox
    // does nothing. An outbox of the earlier format gains the target column: its statements
    // have an unknown target.
    void open();
    // Opens a file the writer has set up already (it fails while there is none yet), for
    // delivering from it beside the writer.
    void openSetUp();
    // Opens the file read only, for looking at it while another program holds it.
    void openReadOnly();
    void close();
    bool isOpen() const { return m_open; }
    const QString &path() const { return m_path; }
    // Whether the file at the path is still the one opened: not deleted, not replaced.
    bool stillThere() const;

    // The database that appends, head, upTo, count and the marks are for from now on.
    void setTarget(const QString &target);
    const QString &target() const { return m_target; }

    // Appends the statements in one durable transaction, and when asked marks them as the
    // batch now sent (see markInFlight) in the same write. Past the size limit the oldest
    // statements are dropped to make room; returns how many.
    // With deletePending, the mark of a delete still to come is set or cleared in the same
    // write: a store made while "Delete Cir" is ticked marks the delete that follows it 100 ms
    // later, and that delete (or the step finding the box unticked) clears it, so a crash
    // between the two cannot grow the table's window.
    qint64 append(const std::vector<TemperatureTable::Statement> &statements,
        bool markInFlight = false, std::optional<bool> deletePending = std::nullopt);
    // Appends the delete a crash left pending, if any: the last run ended between a store and
    // its delete. Only the one program that writes the outbox calls it, once per link, so the
    // delete is made good exactly once.
    void settlePendingDelete();
    bool deletePending() const;
    // The id of the last statement appended.
    qint64 lastId() const { return m_lastId; }
    // The oldest statements, at most this many, in order.
    std::vector<Entry> head(std::size_t most) const;
    // The statements up to and including id, in order.
    std::vector<Entry> upTo(qint64 id) const;
    qint64 count() const { return m_count; }
    // Another connection (the writer's) appended count statements for this target, up to
    // lastId: counted unless setTarget counted them already.
    void noteAppended(qint64 count, qint64 lastId);
    // Counts this target's statements in the file afresh.
    void recount() { countForTarget(); }
    // This target's statements before its first reading taken at the moment (a time text) or
    // later: what an earlier link or run left, apart from readings of this link already kept.
    qint64 countTakenBefore(const QString &timeText) const;

    // The last statement of the batch now sent: if the link or the process ends before its
    // outcome is known, the batch may or may not be in the table.
    // With a batch of deletes only, oldest is the time of the table's oldest row before it
    // (empty for an empty table): the row still there after a crash says the deletes did not run.
    void markInFlight(qint64 lastId, const QString &oldest = {});
    // 0 when no batch is in doubt.
    qint64 inFlight() const;
    QString inFlightOldest() const;
    // The database committed every statement up to lastId: they leave. Not written through
    // at once: if a crash loses it, the batch is still marked in flight and found in the
    // table (and the next durable write of the outbox carries it to the disk).
    void delivered(qint64 lastId);
    // The database refused a statement for what it holds: it is set aside, with the reason,
    // so it blocks nothing behind it.
    void setAside(const Entry &entry, const QString &reason);
    // A statement refused before it was kept (a value no database should be sent): it goes
    // straight to the set-aside ones.
    void setAside(const TemperatureTable::Statement &statement, const QString &reason);
    qint64 setAsideCount() const;

    // What waits, per database, oldest first.
    std::vector<TargetSummary> summary() const;
    // The stores waiting for target (for "" the unknown ones), in order.
    std::vector<Entry> entriesFor(const QString &target) const;
    // Removes what waits for target; returns how many.
    qint64 drop(const QString &target);
    // Hands the statements of unknown target to target; returns how many.
    qint64 assignUnknown(const QString &target);

private:
    void openConnection(bool readOnly);
    void inTransaction(const std::function<void()> &write);
    void insert(const std::vector<TemperatureTable::Statement> &statements);
    qint64 appended(std::size_t statements);
    void exec(const QString &statement) const;
    [[noreturn]] void fail(const QString &reason) const;
    std::vector<Entry> select(const QString &clause, qint64 bound) const;
    void countForTarget();
    void trim();
    void setState(const QString &key, const QVariant &value);
    QVariant state(const QString &key) const;
    QString keyFor(const char *what) const;

    QString m_path;
    QString m_name;
    qint64 m_limitBytes;
    qint64 m_count = 0;
    qint64 m_lastId = 0;
    qint64 m_countedUpTo = 0; // the newest id setTarget's count took in
    bool m_open = false;
    QString m_target = QStringLiteral("");
    quint64 m_fileIdentity = 0;
};
