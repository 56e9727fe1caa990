// SPDX-License-Identifier: MIT
#pragma once

#include "journalpriority.h"

#include <QFile>
#include <QString>
#include <QTimer>

#include <optional>

// The event log kept on disk, so what happened overnight can be read after a restart: one
// line per event, UTF-8, appended at once. At rotateBytes the file becomes events.log.1 (the
// older ones move up) and a new one begins; keep files are kept in all.
// A power cut must not take the lines that explain it: a warning or a failure is synced to
// the disk as it is written, the other lines at most syncDelayMs later.
// Started by systemd (standard error is the journal's stream), every line goes to standard
// error too, with its priority and without its date-time.
class EventLogFile
{
public:
    static constexpr qint64 kRotateBytes = 10 * 1024 * 1024;
    static constexpr int kFilesKept = 5;
    static constexpr int kSyncDelayMs = 10000;

    explicit EventLogFile(QString path, qint64 rotateBytes = kRotateBytes, int keep = kFilesKept,
        int syncDelayMs = kSyncDelayMs);
    // What is written and not yet synced is synced.
    ~EventLogFile();

    // Never fails the caller: a file that cannot be written is said once on standard error.
    // The priority is the text's own (journalPriority) unless given.
    void append(const QString &line, std::optional<JournalPriority> priority = {});

    // Every line to standard error as well, wherever the program was started (the headless
    // logger, whose standard error is its output).
    void echoToStandardError() { m_echo = true; }

    const QString &path() const { return m_path; }
    // The file of generation n: events.log, events.log.1, ...
    QString generation(int n) const;

private:
    bool openForAppend();
    void rotate();
    void sync();

    QString m_path;
    qint64 m_rotateBytes;
    int m_keep;
    QFile m_file;
    QTimer m_syncLater;
    bool m_unsynced = false;
    bool m_failureSaid = false;
    bool m_echo = false;
    bool m_toJournal = false;
};
