// SPDX-License-Identifier: MIT
#include "lazyfsmount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A mounted folder lies on a different device than its parent, so st_dev differs from the st_dev
// of "..".
bool isMountPoint(const QString &path)
{
    struct stat here = {}, parent = {};
    return ::stat(QFile::encodeName(path).constData(), &here) == 0
        && ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) == 0
        && here.st_dev != parent.st_dev;
}

} // namespace

LazyFsMount::LazyFsMount(QObject *parent)
    : QObject(parent)
{ }

LazyFsMount::~LazyFsMount()
{
    unmount();
}

QString LazyFsMount::program(QString *why)
{
    // Three conditions in turn: the variable is set, it names an executable, and /dev/fuse exists;
    // the first one to fail gives the reason.
    const QString program = qEnvironmentVariable("PIROLAN_LAZYFS");
    if (program.isEmpty()) {
        *why = QStringLiteral("PIROLAN_LAZYFS names no LazyFS program");
        return {};
    }
    if (!QFileInfo(program).isExecutable()) {
        *why = QStringLiteral("PIROLAN_LAZYFS: %1 is not a program").arg(program);
        return {};
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        *why = QStringLiteral("there is no /dev/fuse");
        return {};
    }
    return program;
}

QString LazyFsMount::mount(const QString &mountPoint, const QString &workFolder)
{
    QString why;
    const QString lazyFs = program(&why);
    if (lazyFs.isEmpty())
        return why;
    const QDir work(workFolder);
    const QString root = work.filePath(QStringLiteral("lazyfs-root"));
    // Kept so dropUnsynced can write commands to LazyFS later.
    m_commands = work.filePath(QStringLiteral("lazyfs.fifo"));
    const QString completions = work.filePath(QStringLiteral("lazyfs-done.fifo"));
    const QString config = work.filePath(QStringLiteral("lazyfs.toml"));
    if (!QDir().mkpath(root) || !QDir().mkpath(mountPoint))
        return QStringLiteral("cannot make ") + root;
    ::chmod(QFile::encodeName(root).constData(), 0700);
    for (const QString &fifo : { m_commands, completions }) {
        // EEXIST is accepted, so a second mount in the same work folder reuses the FIFOs.
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0 && errno != EEXIST)
            return QStringLiteral("mkfifo %1: %2").arg(fifo, systemError());
    }
    // LazyFS opens the completion FIFO for writing once it runs, and waits for a reader.
    m_completionFifo
        = ::open(QFile::encodeName(completions).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_completionFifo < 0)
        return QStringLiteral("open %1: %2").arg(completions, systemError());
    // Calls readCompletion whenever LazyFS writes to the completion FIFO.
    m_completion = std::make_unique<QSocketNotifier>(m_completionFifo, QSocketNotifier::Read);
    connect(m_completion.get(), &QSocketNotifier::activated, this, &LazyFsMount::readCompletion);

    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + config;
    // The configuration names both FIFOs, turns eviction off so unsynced writes stay in the cache
    // until a clear, and sends LazyFS's log to the work folder.
    file.write(QStringLiteral("[faults]\nfifo_path=\"%1\"\nfifo_path_completed=\"%2\"\n"
                              "[cache]\napply_eviction=false\n"
                              "[cache.simple]\ncustom_size=\"64mb\"\nblocks_per_page=1\n"
                              "[filesystem]\nlog_all_operations=false\nlogfile=\"%3\"\n")
                   .arg(m_commands, completions, work.filePath(QStringLiteral("lazyfs.log")))
                   .toUtf8());
    file.close();

    // Remembered for unmount.
    m_mountPoint = mountPoint;
    m_lazyFs.setProcessChannelMode(QProcess::MergedChannels);
    m_lazyFs.setStandardOutputFile(work.filePath(QStringLiteral("lazyfs.out")));
    // With -f LazyFS stays in the foreground as this child, so its process state tells whether it
    // still runs; subdir makes the root folder the backing store.
    m_lazyFs.start(lazyFs,
        { mountPoint, QStringLiteral("--config-path"), config, QStringLiteral("-o"),
            QStringLiteral("modules=subdir"), QStringLiteral("-o"),
            QStringLiteral("subdir=") + root, QStringLiteral("-f") });
    // Polls every 20 ms for up to 20 s and stops early if LazyFS exits; the mount counts as ready
    // once the command FIFO has a reader, so a non-blocking write open succeeds, and the mount
    // point is on a new device.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_lazyFs.state() != QProcess::NotRunning) {
        const int probe = ::open(QFile::encodeName(m_commands).constData(), O_WRONLY | O_NONBLOCK);
        if (probe >= 0)
            ::close(probe);
        if (probe >= 0 && isMountPoint(mountPoint))
            return {};
        QThread::msleep(20);
    }
    return QStringLiteral("LazyFS did not mount %1 (see lazyfs.out)").arg(mountPoint);
}

void LazyFsMount::unmount()
{
    // Nothing is unmounted when LazyFS never started or has already ended.
    if (m_lazyFs.state() != QProcess::NotRunning) {
        QProcess::execute(QStringLiteral("fusermount3"), { QStringLiteral("-u"), m_mountPoint });
        // An unmount LazyFS does not finish within 10 s is ended by killing it, then detaching the
        // mount with -uz.
        if (!m_lazyFs.waitForFinished(10000)) {
            m_lazyFs.kill();
            m_lazyFs.waitForFinished(5000);
            QProcess::execute(
                QStringLiteral("fusermount3"), { QStringLiteral("-uz"), m_mountPoint });
        }
    }
    // The notifier goes before its descriptor is closed.
    m_completion.reset();
    if (m_completionFifo >= 0)
        ::close(m_completionFifo);
    m_completionFifo = -1;
}

QString LazyFsMount::dropUnsynced()
{
    // Non-blocking, so the open fails at once when LazyFS is not reading its command FIFO rather
    // than waiting.
    const int fd = ::open(QFile::encodeName(m_commands).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    constexpr char kClear[] = "lazyfs::clear-cache\n";
    // The length leaves out the string's terminating zero; a short write counts as a failure.
    if (fd < 0 || ::write(fd, kClear, sizeof kClear - 1) != ssize_t(sizeof kClear - 1)) {
        const QString why = QStringLiteral("LazyFS takes no command: ") + systemError();
        if (fd >= 0)
            ::close(fd);
        return why;
    }
    ::close(fd);
    return {};
}

void LazyFsMount::readCompletion()
{
    char buffer[256];
    // One read of up to 256 bytes; the signal is sent when that chunk holds the clear-cache
    // completion text.
    const ssize_t n = ::read(m_completionFifo, buffer, sizeof buffer);
    if (n > 0 && QByteArray(buffer, n).contains("finished::clear-cache"))
        emit unsyncedDropped();
}
