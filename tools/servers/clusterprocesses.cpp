// SPDX-License-Identifier: MIT
#include "clusterprocesses.h"

#include <QDir>
#include <QFile>

QList<qint64> clusterProcesses(const QString &dataFolder, QString *error)
{
    QFile pidFile(QDir(dataFolder).filePath(QStringLiteral("postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the server is not running: no ") + pidFile.fileName();
        return {};
    }
    // The first line of postmaster.pid is the postmaster's pid; text that is not a number converts
    // to 0 and is refused below.
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    if (postmaster <= 0) {
        *error = pidFile.fileName() + QStringLiteral(" names no process");
        return {};
    }
    QList<qint64> processes { postmaster };
    // Every numeric folder in /proc is a process; those whose parent is the postmaster are added,
    // so grandchildren are not.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces, so read after its ")".
        const QByteArray text = stat.readAll();
        // Skipping past the last ")" and its space leaves "state ppid ...": for "812 (postgres:
        // writer) S 800 ..." fields[0] is "S" and fields[1] is "800".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            processes << pid;
    }
    return processes;
}
