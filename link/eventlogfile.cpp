// SPDX-License-Identifier: MIT
#include "eventlogfile.h"

#include "statefolder.h"

#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>

EventLogFile::EventLogFile(QString path, qint64 rotateBytes, int keep)
    : m_path(std::move(path))
    , m_rotateBytes(rotateBytes)
    , m_keep(std::max(1, keep))
    , m_toJournal(qEnvironmentVariableIsSet("JOURNAL_STREAM"))
{ }

QString EventLogFile::generation(int n) const
{
    return n == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(n);
}

bool EventLogFile::openForAppend()
{
    if (m_file.isOpen())
        return true;
    makePrivateFolder(QFileInfo(m_path).absolutePath());
    m_file.setFileName(m_path);
    const bool existed = m_file.exists();
    // The log tells what the station did and when: its user's alone, whatever the umask.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (!existed)
            ::fchmod(m_file.handle(), 0600);
        return true;
    }
    if (!m_failureSaid) {
        m_failureSaid = true;
        std::fprintf(stderr, "pirolan: the event log %s cannot be written: %s\n",
            qPrintable(m_path), qPrintable(m_file.errorString()));
    }
    return false;
}

void EventLogFile::rotate()
{
    m_file.close();
    QFile::remove(generation(m_keep - 1));
    for (int n = m_keep - 2; n >= 0; --n)
        QFile::rename(generation(n), generation(n + 1));
}

void EventLogFile::append(const QString &line)
{
    if (m_toJournal) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
    if (!openForAppend())
        return;
    if (m_file.size() >= m_rotateBytes) {
        rotate();
        if (!openForAppend())
            return;
    }
    m_file.write(line.toUtf8() + '\n');
    m_file.flush();
}
