// SPDX-License-Identifier: MIT
#include "processpause.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <csignal>

namespace {

// Every process of the machine by its parent, read from /proc.
QMultiHash<pid_t, pid_t> childrenByParent()
{
    QMultiHash<pid_t, pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        if (const pid_t parent = ProcessPause::parentOf(pid); parent > 0)
            children.insert(parent, pid);
    }
    return children;
}

} // namespace

pid_t ProcessPause::parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read after the
    // last closing one.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return pid_t(fields.value(1).toInt());
}

bool ProcessPause::pause(pid_t root)
{
    if (root <= 0 || ::kill(root, SIGSTOP) != 0)
        return false;
    m_stopped.append(root);
    // The parent first, so that it starts nothing new; then what is below it. A process
    // that ended meanwhile is simply not there to stop.
    const QMultiHash<pid_t, pid_t> children = childrenByParent();
    for (qsizetype next = 0; next < m_stopped.size(); ++next) {
        for (const pid_t child : children.values(m_stopped[next])) {
            if (!m_stopped.contains(child) && ::kill(child, SIGSTOP) == 0)
                m_stopped.append(child);
        }
    }
    return true;
}

void ProcessPause::resume()
{
    // The children first: the parent, going on, finds them running.
    for (auto it = m_stopped.crbegin(); it != m_stopped.crend(); ++it)
        ::kill(*it, SIGCONT);
    m_stopped.clear();
}
