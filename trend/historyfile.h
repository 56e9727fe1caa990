// SPDX-License-Identifier: MIT
#pragma once

#include "historyrow.h"

#include <QString>

class QSqlError;

#include <vector>

// How long the history file keeps seconds, and minutes before those.
struct HistoryPeriods
{
    qint64 secondsKeptS = 48 * 3600;
    qint64 minutesKeptS = 31 * 24 * 3600;
};

// The five channels' history on this machine, in an SQLite file of its own: one row per
// second for the last 48 hours, and one row per minute for the 31 days before those; older
// rows are dropped. Pages freed by aging are used again, so the file stops growing once it
// holds a full period, at about 34 MB.
// It is a convenience for the trend and the CSV, not a record that must not lose readings:
// written in WAL mode with synchronous=NORMAL, so a power cut may lose the last seconds but
// leaves a file SQLite can open. A file it cannot read all the same is set aside under
// another name and started anew.
// Used on one thread, the one that opened it.
class HistoryFile
{
public:
    explicit HistoryFile(QString path, HistoryPeriods periods = {});
    ~HistoryFile();
    HistoryFile(const HistoryFile &) = delete;
    HistoryFile &operator=(const HistoryFile &) = delete;

    // Opens the file, creating it if missing. A file SQLite finds damaged or not a database
    // is renamed (setAsidePath() says to what) and a new one started. False, with error(),
    // when it cannot be opened or written: a read-only file or folder, a full disk.
    bool open();
    void close();
    bool isOpen() const { return !m_connection.isEmpty(); }

    // Rows of single seconds, in one transaction; a second already in the file is merged.
    bool write(const std::vector<HistoryRow> &rows);
    // Seconds older than 48 h before nowMs become rows of their minute; minutes more than
    // 31 days older than that are dropped. Whole minutes only, so a minute is never half seconds,
    // half minute.
    bool age(qint64 nowMs);
    // Rows whose last reading is in [fromMs, toMs], oldest first: per second where the file
    // keeps seconds, per minute before that.
    bool read(qint64 fromMs, qint64 toMs, HistoryRows *rows);

    const QString &path() const { return m_path; }
    // Why the last call failed, for the event log.
    const QString &error() const { return m_error; }
    // Where open() put a damaged file; empty if it found none.
    const QString &setAsidePath() const { return m_setAsidePath; }
    // The name a damaged file is given.
    static QString setAsideName(const QString &path, qint64 nowMs);

private:
    bool openConnection();
    bool prepareSchema(bool *damaged);
    bool setAside();
    bool fail(const QSqlError &error);
    bool closedUnless(bool succeeded);
    bool moveAgedRows(qint64 nowMs);
    bool readRows(qint64 fromMs, qint64 toMs, HistoryRows *rows);
    bool upsert(const QString &table, const std::vector<HistoryRow> &rows, qint64 unitS);

    QString m_path;
    HistoryPeriods m_periods;
    QString m_connection;
    QString m_error;
    QString m_setAsidePath;
};
