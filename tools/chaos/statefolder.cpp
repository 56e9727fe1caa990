// SPDX-License-Identifier: MIT
#include "statefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room for the outbox of a long run and its write-ahead log, and little enough to fill at
// once.
constexpr char kTmpfsOptions[] = "size=64m,mode=0700";
// One file name shared by fill and freeSpace, so freeSpace removes exactly what fill wrote.
constexpr char kFillerName[] = "chaos-filler";

// Reads errno, so it must be called right after the failing call and before anything else can
// change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool makePrivateFolder(const QString &path)
{
    // The chmod follows mkpath so the mode is 0700 whatever the umask; either step failing fails
    // the whole.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

} // namespace

StateFolder::StateFolder(StateLayer layer, const QString &runFolder, QObject *parent)
    : QObject(parent)
    , m_layer(layer)
    , m_runFolder(runFolder)
    , m_path(QDir(runFolder).filePath(QStringLiteral("state")))
{
    // Forwards LazyFS's completion signal as this object's own.
    connect(&m_lazyFs, &LazyFsMount::unsyncedDropped, this, &StateFolder::unsyncedDropped);
}

StateFolder::~StateFolder()
{
    tearDown();
}

QString StateFolder::lazyFsProgram(QString *why)
{
    return LazyFsMount::program(why);
}

bool StateFolder::canMountTmpfs(QString *why)
{
    // Mounting needs root, checked by the effective user.
    if (::geteuid() != 0) {
        *why = QStringLiteral("not root, so no tmpfs of its own");
        return false;
    }
    // A 64 KiB tmpfs mounted on a throwaway folder and unmounted again proves that mounting is
    // allowed here.
    QTemporaryDir probe;
    if (::mount(
            "pirolan-chaos", QFile::encodeName(probe.path()).constData(), "tmpfs", 0, "size=64k")
        != 0) {
        *why = QStringLiteral("a tmpfs cannot be mounted here: ") + systemError();
        return false;
    }
    ::umount2(QFile::encodeName(probe.path()).constData(), MNT_DETACH);
    return true;
}

QString StateFolder::setUp()
{
    // Private, as the logger makes its own: a folder others may read is warned of.
    if (!makePrivateFolder(m_path))
        return QStringLiteral("cannot make ") + m_path;
    switch (m_layer) {
    case StateLayer::Plain:
        return {};
    case StateLayer::Tmpfs:
        if (::mount("pirolan-chaos", QFile::encodeName(m_path).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, kTmpfsOptions)
            != 0)
            return QStringLiteral("tmpfs on %1: %2").arg(m_path, systemError());
        // Recorded so tearDown unmounts only a tmpfs that this object mounted.
        m_tmpfsMounted = true;
        return {};
    case StateLayer::LazyFs:
        // The LazyFS work files go in the run folder, outside the folder being mounted.
        return m_lazyFs.mount(m_path, m_runFolder);
    }
    return {};
}

void StateFolder::tearDown()
{
    if (m_tmpfsMounted) {
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        m_tmpfsMounted = false;
    }
    m_lazyFs.unmount();
}

QString StateFolder::fill()
{
    const QByteArray filler = QFile::encodeName(QDir(m_path).filePath(QLatin1String(kFillerName)));
    // O_APPEND, so a second fill adds to a filler that is still there.
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("the filler: ") + systemError();
    const QByteArray block(1 << 20, '\0');
    qint64 written = 0;
    for (;;) {
        // Writes 1 MiB blocks until a write returns nothing or fails; a 64 MiB tmpfs takes about
        // 64 of them, the last one short.
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    // Only ENOSPC counts as a full disk; any other stop is reported with the bytes written so far.
    if (error != ENOSPC)
        return QStringLiteral("the filler stopped after %1 bytes without a full disk: %2")
            .arg(written)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    return {};
}

void StateFolder::freeSpace()
{
    QFile::remove(QDir(m_path).filePath(QLatin1String(kFillerName)));
}

void StateFolder::dropUnsynced()
{
    // Sending the command is all that happens here; the drop itself is reported later through
    // unsyncedDropped.
    const QString why = m_lazyFs.dropUnsynced();
    if (!why.isEmpty())
        emit failed(why);
}
