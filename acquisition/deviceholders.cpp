// SPDX-License-Identifier: MIT
#include "deviceholders.h"

#include <QDir>
#include <QFile>

#include <optional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DeviceHolders {

namespace {

// The slave side of a pseudo-terminal is device 136:N, N being its number under /dev/pts;
// every master side is a descriptor of /dev/ptmx (5:2), which tells its number in fdinfo.
constexpr unsigned kPtySlaveMajor = 136;
const dev_t kPtmx = makedev(5, 2);

std::optional<unsigned> ptyNumber(dev_t device)
{
    if (major(device) != kPtySlaveMajor)
        return std::nullopt;
    return minor(device);
}

// The pseudo-terminal whose master side descriptor fd of process pid is, as the kernel
// tells it in the descriptor's fdinfo ("tty-index:").
std::optional<unsigned> masterOf(const QString &pid, const QString &fd)
{
    QFile info(QStringLiteral("/proc/") + pid + QStringLiteral("/fdinfo/") + fd);
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray key("tty-index:");
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const unsigned number = line.mid(key.size()).trimmed().toUInt(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> otherHolder(const QString &path)
{
    struct stat device = {};
    if (::stat(QFile::encodeName(path).constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return std::nullopt;
    const std::optional<unsigned> pty = ptyNumber(device.st_rdev);
    const QString self = QString::number(::getpid());
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : processes) {
        if (pid == self || pid.isEmpty() || !pid.front().isDigit())
            continue;
        const QString fdDir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
        bool holdsDevice = false;
        bool createdIt = false;
        for (const QString &fd : fds) {
            struct stat held = {};
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            if (::stat(link.constData(), &held) != 0 || !S_ISCHR(held.st_mode))
                continue;
            if (held.st_rdev == device.st_rdev)
                holdsDevice = true;
            else if (pty && held.st_rdev == kPtmx && masterOf(pid, fd) == pty)
                createdIt = true;
        }
        if (holdsDevice && !createdIt)
            return pid.toLongLong();
    }
    return std::nullopt;
}

} // namespace DeviceHolders
