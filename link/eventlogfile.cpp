// SPDX-License-Identifier: MIT
#include "eventlogfile.h"

#include "statefolder.h"

#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

// Keep is raised to at least 1, so rotate always has a generation to remove. Whether standard
// error is the journal is decided once, here.
EventLogFile::EventLogFile(QString path, qint64 rotateBytes, int keep, int syncDelayMs)
    : m_path(std::move(path))
    , m_rotateBytes(rotateBytes)
    , m_keep(std::max(1, keep))
    , m_toJournal(standardErrorIsJournal())
{
    // Echo starts on only under the journal. echoToStandardError can turn it on later.
    m_echo = m_toJournal;
    m_syncLater.setSingleShot(true);
    m_syncLater.setInterval(syncDelayMs);
    // The single-shot timer calls sync on this object's thread, so pending lines reach the disk
    // without another append.
    QObject::connect(&m_syncLater, &QTimer::timeout, [this] { sync(); });
}

EventLogFile::~EventLogFile()
{
    sync();
}

QString EventLogFile::generation(int n) const
{
    return n == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(n);
}

bool EventLogFile::openForAppend()
{
    if (m_file.isOpen())
        return true;
    // The folder is made before the open, since opening for append does not create parent folders.
    makePrivateFolder(QFileInfo(m_path).absolutePath());
    m_file.setFileName(m_path);
    const bool existed = m_file.exists();
    // The log tells what the station did and when: its user's alone, whatever the umask.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // The permissions given to open are reduced by the umask. fchmod sets exactly 0600 on a
        // file this call created. An existing file keeps its mode.
        if (!existed)
            ::fchmod(m_file.handle(), 0600);
        return true;
    }
    // A file that cannot be opened is reported only on the first failure; later appends drop their
    // lines silently.
    if (!m_failureSaid) {
        m_failureSaid = true;
        std::fprintf(stderr, "pirolan: the event log %s cannot be written: %s\n",
            qPrintable(m_path), qPrintable(m_file.errorString()));
    }
    return false;
}

void EventLogFile::rotate()
{
    // The lines written to the closing file are synced before it is renamed away.
    sync();
    m_file.close();
    // With keep 5, this removes events.log.4, then renames .3 to .4 and so on down to events.log
    // to .1. With keep 1, the live file itself is removed.
    QFile::remove(generation(m_keep - 1));
    for (int n = m_keep - 2; n >= 0; --n)
        QFile::rename(generation(n), generation(n + 1));
}

void EventLogFile::sync()
{
    // The pending timer is stopped, so a sync done now is not repeated when it fires.
    m_syncLater.stop();
    if (m_unsynced && m_file.isOpen())
        ::fdatasync(m_file.handle());
    m_unsynced = false;
}

void EventLogFile::append(const QString &line, std::optional<JournalPriority> priority)
{
    // The priority is worked out even without echo, because it decides when the line is synced.
    const JournalPriority weight = priority.value_or(journalPriority(line));
    if (m_echo) {
        const QByteArray text = m_toJournal ? journalLine(line, weight) : line.toUtf8();
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
    }
    if (!openForAppend())
        return;
    // The size is checked before writing, so a file may pass rotateBytes by one line. Rotation
    // happens at the next append.
    if (m_file.size() >= m_rotateBytes) {
        rotate();
        if (!openForAppend())
            return;
    }
    m_file.write(line.toUtf8() + '\n');
    m_file.flush();
    m_unsynced = true;
    // The timer is not restarted while it runs, so the delay counts from the first unsynced line
    // and no line waits longer than syncDelayMs.
    if (weight != JournalPriority::Info)
        sync();
    else if (!m_syncLater.isActive())
        m_syncLater.start();
}
