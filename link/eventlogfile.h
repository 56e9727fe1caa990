// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

// The event log kept on disk, so what happened overnight can be read after a restart: one
// line per event, UTF-8, appended and flushed at once. At rotateBytes the file becomes
// events.log.1 (the older ones move up) and a new one begins; keep files are kept in all.
// Started by systemd (JOURNAL_STREAM set), every line goes to standard error too, which is
// the journal there.
class EventLogFile
{
public:
    static constexpr qint64 kRotateBytes = 10 * 1024 * 1024;
    static constexpr int kFilesKept = 5;

    explicit EventLogFile(QString path, qint64 rotateBytes = kRotateBytes, int keep = kFilesKept);

    // Never fails the caller: a file that cannot be written is said once on standard error.
    void append(const QString &line);

    // Every line to standard error as well, wherever the program was started (the headless
    // logger, whose standard error is its output).
    void echoToStandardError() { m_toJournal = true; }

    const QString &path() const { return m_path; }
    // The file of generation n: events.log, events.log.1, ...
    QString generation(int n) const;

private:
    bool openForAppend();
    void rotate();

    QString m_path;
    qint64 m_rotateBytes;
    int m_keep;
    QFile m_file;
    bool m_failureSaid = false;
    bool m_toJournal = false;
};
