// SPDX-License-Identifier: MIT
#pragma once

#include "temperaturetable.h"

#include <QString>

#include <vector>

// The statements on their way to the database, kept in a local SQLite file until the
// database has committed them, so neither an outage nor a crash loses a reading. A batch is
// durable (written through to the disk) before it is sent; statements leave in the order they
// came. Lives on the storage thread: its connection may only be used there. Failures are
// thrown as EDatabaseError naming the file and the reason.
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

    // Opens or creates the file (and its folder). Opening an open outbox does nothing.
    void open();
    void close();
    bool isOpen() const { return m_open; }
    const QString &path() const { return m_path; }

    // Appends the statements in one durable transaction, and when asked marks them as the
    // batch now sent (see markInFlight) in the same write. Past the size limit the oldest
    // statements are dropped to make room; returns how many.
    qint64 append(
        const std::vector<TemperatureTable::Statement> &statements, bool markInFlight = false);
    // The id of the last statement appended.
    qint64 lastId() const { return m_lastId; }
    // The oldest statements, at most this many, in order.
    std::vector<Entry> head(std::size_t most) const;
    // The statements up to and including id, in order.
    std::vector<Entry> upTo(qint64 id) const;
    qint64 count() const { return m_count; }

    // The last statement of the batch now sent: if the link or the process ends before its
    // outcome is known, the batch may or may not be in the table.
    void markInFlight(qint64 lastId);
    // 0 when no batch is in doubt.
    qint64 inFlight() const;
    // The database committed every statement up to lastId: they leave. Not written through
    // at once: if a crash loses it, the batch is still marked in flight and found in the
    // table (and the next durable write of the outbox carries it to the disk).
    void delivered(qint64 lastId);
    // The database refused a statement for what it holds: it is set aside, with the reason,
    // so it blocks nothing behind it.
    void setAside(const Entry &entry, const QString &reason);
    void countAttempt(const Entry &entry);
    qint64 setAsideCount() const;

private:
    void exec(const QString &statement) const;
    std::vector<Entry> select(const QString &clause, qint64 bound) const;
    void trim();

    QString m_path;
    QString m_name;
    qint64 m_limitBytes;
    qint64 m_count = 0;
    qint64 m_lastId = 0;
    bool m_open = false;
};
