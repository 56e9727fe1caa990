// SPDX-License-Identifier: MIT
#include "statefolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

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
constexpr char kFillerName[] = "chaos-filler";

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool makePrivateFolder(const QString &path)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

bool isMountPoint(const QString &path)
{
    struct stat here = {}, parent = {};
    return ::stat(QFile::encodeName(path).constData(), &here) == 0
        && ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) == 0
        && here.st_dev != parent.st_dev;
}

} // namespace

StateFolder::StateFolder(StateLayer layer, const QString &runFolder, QObject *parent)
    : QObject(parent)
    , m_layer(layer)
    , m_runFolder(runFolder)
    , m_path(QDir(runFolder).filePath(QStringLiteral("state")))
{ }

StateFolder::~StateFolder()
{
    tearDown();
}

QString StateFolder::lazyFsProgram(QString *why)
{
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

bool StateFolder::canMountTmpfs(QString *why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("not root, so no tmpfs of its own");
        return false;
    }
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
        m_tmpfsMounted = true;
        return {};
    case StateLayer::LazyFs:
        return mountLazyFs();
    }
    return {};
}

QString StateFolder::mountLazyFs()
{
    QString why;
    const QString program = lazyFsProgram(&why);
    if (program.isEmpty())
        return why;
    const QDir run(m_runFolder);
    const QString root = run.filePath(QStringLiteral("lazyfs-root"));
    const QString commands = run.filePath(QStringLiteral("lazyfs.fifo"));
    const QString completions = run.filePath(QStringLiteral("lazyfs-done.fifo"));
    const QString config = run.filePath(QStringLiteral("lazyfs.toml"));
    if (!makePrivateFolder(root))
        return QStringLiteral("cannot make ") + root;
    for (const QString &fifo : { commands, completions }) {
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0 && errno != EEXIST)
            return QStringLiteral("mkfifo %1: %2").arg(fifo, systemError());
    }
    // LazyFS opens the completion FIFO for writing once it runs, and waits for a reader.
    m_completionFifo
        = ::open(QFile::encodeName(completions).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_completionFifo < 0)
        return QStringLiteral("open %1: %2").arg(completions, systemError());
    m_completion = std::make_unique<QSocketNotifier>(m_completionFifo, QSocketNotifier::Read);
    connect(m_completion.get(), &QSocketNotifier::activated, this, &StateFolder::readCompletion);

    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + config;
    file.write(QStringLiteral("[faults]\nfifo_path=\"%1\"\nfifo_path_completed=\"%2\"\n"
                              "[cache]\napply_eviction=false\n"
                              "[cache.simple]\ncustom_size=\"64mb\"\nblocks_per_page=1\n"
                              "[filesystem]\nlog_all_operations=false\nlogfile=\"%3\"\n")
                   .arg(commands, completions, run.filePath(QStringLiteral("lazyfs.log")))
                   .toUtf8());
    file.close();

    m_lazyFs.setProcessChannelMode(QProcess::MergedChannels);
    m_lazyFs.setStandardOutputFile(run.filePath(QStringLiteral("lazyfs.out")));
    m_lazyFs.start(program,
        { m_path, QStringLiteral("--config-path"), config, QStringLiteral("-o"),
            QStringLiteral("modules=subdir"), QStringLiteral("-o"),
            QStringLiteral("subdir=") + root, QStringLiteral("-f") });
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_lazyFs.state() != QProcess::NotRunning) {
        const int probe = ::open(QFile::encodeName(commands).constData(), O_WRONLY | O_NONBLOCK);
        if (probe >= 0)
            ::close(probe);
        if (probe >= 0 && isMountPoint(m_path))
            return {};
        QThread::msleep(20);
    }
    return QStringLiteral("LazyFS did not mount %1 (see lazyfs.out)").arg(m_path);
}

void StateFolder::tearDown()
{
    if (m_tmpfsMounted) {
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        m_tmpfsMounted = false;
    }
    if (m_lazyFs.state() != QProcess::NotRunning) {
        QProcess::execute(QStringLiteral("fusermount3"), { QStringLiteral("-u"), m_path });
        if (!m_lazyFs.waitForFinished(10000)) {
            m_lazyFs.kill();
            m_lazyFs.waitForFinished(5000);
            QProcess::execute(QStringLiteral("fusermount3"), { QStringLiteral("-uz"), m_path });
        }
    }
    m_completion.reset();
    if (m_completionFifo >= 0)
        ::close(m_completionFifo);
    m_completionFifo = -1;
}

QString StateFolder::fill()
{
    const QByteArray filler = QFile::encodeName(QDir(m_path).filePath(QLatin1String(kFillerName)));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("the filler: ") + systemError();
    const QByteArray block(1 << 20, '\0');
    qint64 written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    const int error = errno;
    ::close(fd);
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
    const QByteArray commands
        = QFile::encodeName(QDir(m_runFolder).filePath(QStringLiteral("lazyfs.fifo")));
    const int fd = ::open(commands.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    constexpr char kClear[] = "lazyfs::clear-cache\n";
    if (fd < 0 || ::write(fd, kClear, sizeof kClear - 1) != ssize_t(sizeof kClear - 1)) {
        emit failed(QStringLiteral("LazyFS takes no command: ") + systemError());
        if (fd >= 0)
            ::close(fd);
        return;
    }
    ::close(fd);
}

void StateFolder::readCompletion()
{
    char buffer[256];
    const ssize_t n = ::read(m_completionFifo, buffer, sizeof buffer);
    if (n > 0 && QByteArray(buffer, n).contains("finished::clear-cache"))
        emit unsyncedDropped();
}
