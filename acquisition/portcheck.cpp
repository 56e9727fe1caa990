// SPDX-License-Identifier: MIT
#include "portcheck.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PortCheck {

namespace {

// A minor range of /proc/tty/drivers: "64" or "64-95".
bool inRange(const QByteArray &range, unsigned minorNumber)
{
    const QList<QByteArray> ends = range.split('-');
    bool firstOk = false;
    bool lastOk = false;
    const unsigned first = ends.first().toUInt(&firstOk);
    const unsigned last = ends.last().toUInt(&lastOk);
    return firstOk && lastOk && first <= minorNumber && minorNumber <= last;
}

bool isRunning(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The names a lock file may have for the device: Qt's (the path below /dev, its slashes
// made underscores: LCK..pts_3) and the classic one (the device's own name: LCK..ttyUSB0),
// for the path as given and for the device it leads to.
QStringList lockNames(const QString &devicePath)
{
    QStringList names;
    const QString dev = QStringLiteral("/dev/");
    for (const QString &path : { devicePath, QFileInfo(devicePath).canonicalFilePath() }) {
        if (path.isEmpty())
            continue;
        QString qtName = path.startsWith(dev) ? path.mid(dev.size()) : path;
        qtName.replace(QLatin1Char('/'), QLatin1Char('_'));
        for (const QString &name : { qtName, QFileInfo(path).fileName() }) {
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

} // namespace

std::optional<bool> isTerminal(dev_t device)
{
    QFile drivers(QStringLiteral("/proc/tty/drivers"));
    if (!drivers.open(QIODevice::ReadOnly))
        return std::nullopt;
    // name, node, major, minors, type: "usbserial /dev/ttyUSB 188 0-511 serial"
    for (const QByteArray &line : drivers.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        bool ok = false;
        const unsigned majorNumber = fields.at(2).toUInt(&ok);
        if (ok && majorNumber == major(device) && inRange(fields.at(3), minor(device)))
            return true;
    }
    return false;
}

std::optional<qint64> lockHolder(const QString &devicePath)
{
    for (const QString &folder : { QStringLiteral("/run/lock"), QStringLiteral("/var/lock") }) {
        for (const QString &name : lockNames(devicePath)) {
            QFile lock(folder + QStringLiteral("/LCK..") + name);
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            bool ok = false;
            const qint64 pid = lock.readLine(32).trimmed().toLongLong(&ok);
            if (ok && isRunning(pid))
                return pid;
        }
    }
    return std::nullopt;
}

QString programName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

QString missingGroup(const QString &devicePath)
{
    struct stat device = {};
    if (::stat(QFile::encodeName(devicePath).constData(), &device) != 0)
        return {};
    if ((device.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return {};
    if (::getegid() == device.st_gid)
        return {};
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (const gid_t group : groups) {
            if (group == device.st_gid)
                return {};
        }
    }
    // getgrgid_r: the reader thread is not the only one that may look names up.
    std::vector<char> buffer(4096);
    struct group entry = {};
    struct group *found = nullptr;
    if (::getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->gr_name);
}

} // namespace PortCheck
