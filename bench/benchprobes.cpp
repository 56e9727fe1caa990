// SPDX-License-Identifier: MIT
#include "benchprobes.h"

#include "pacedwriter.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

double msBetween(BenchClock::time_point from, BenchClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// User and system time of the whole process, seconds and microseconds added separately. For
// example, 1.6 s user and 0.7 s system give 1 + 1300000/1e6 = 2.3.
double cpuSeconds()
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is resident pages. With 4096-byte pages, 2500 pages give 10000 KB;
    // an unreadable file gives 0.
    return fields.value(1).toLongLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index
        = std::min(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// CPU seconds per thread name; threads sharing a name are added together. A thread that ended
// between the listing and the read is skipped.
QHash<QString, double> threadCpuSeconds()
{
    QHash<QString, double> seconds;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        // The thread's own CPU clock, as pthread_getcpuclockid makes it from a thread id:
        // the clock ticks of /proc would be too coarse for a thread that wakes once a second.
        const clockid_t clock = clockid_t((~unsigned(tid.toInt()) << 3) | 6);
        timespec used = {};
        if (::clock_gettime(clock, &used) != 0)
            continue;
        seconds[QString::fromUtf8(comm.readAll().trimmed())]
            += double(used.tv_sec) + double(used.tv_nsec) / 1e9;
    }
    return seconds;
}

double stealMs()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // cpu user nice system idle iowait irq softirq steal
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    // The first line is the all-CPU total, and index 0 is the "cpu" label, so index 8 is steal, in
    // clock ticks since boot. With 100 ticks a second, 250 ticks give 2500 ms. Only a difference
    // between two reads measures an interval.
    return fields.value(8).toDouble() * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

FileSystemKind fileSystemOf(const QString &folder)
{
    struct statfs info = {};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return { QStringLiteral("unknown (statfs failed)"), false };
    // The magic numbers of linux/magic.h.
    switch (static_cast<unsigned long>(info.f_type)) {
    // The flag is true only for tmpfs and ramfs, both held in memory.
    case 0x01021994:
        return { QStringLiteral("tmpfs"), true };
    case 0x858458f6:
        return { QStringLiteral("ramfs"), true };
    case 0xEF53:
        return { QStringLiteral("ext2/ext3/ext4"), false };
    case 0x58465342:
        return { QStringLiteral("xfs"), false };
    case 0x9123683E:
        return { QStringLiteral("btrfs"), false };
    case 0xF2F52010:
        return { QStringLiteral("f2fs"), false };
    case 0x2FC12FC1:
        return { QStringLiteral("zfs"), false };
    case 0x794C7630:
        return { QStringLiteral("overlayfs"), false };
    case 0x65735546:
        return { QStringLiteral("fuse"), false };
    case 0x6969:
        return { QStringLiteral("nfs"), false };
    default:
        // Any other type is shown as its hexadecimal number.
        return { QStringLiteral("0x%1").arg(qulonglong(info.f_type), 0, 16), false };
    }
}

void CountingView::showValues(const QStringList &values)
{
    ++lines;
    if (!PacedWriter::isWholeLine(values))
        ++merged;
}

Heartbeat::Heartbeat()
{
    // A precise timer keeps its own jitter small, so the gaps measured are stalls of the event
    // loop.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &Heartbeat::tick);
}

void Heartbeat::start()
{
    m_maxGapMs = 0;
    m_maxGapEndMs = 0;
    m_longGaps.clear();
    m_start = m_last = BenchClock::now();
    m_timer.start();
}

double Heartbeat::stop()
{
    // A last tick counts a stall that lasts up to the stop.
    tick();
    m_timer.stop();
    return m_maxGapMs;
}

void Heartbeat::tick()
{
    const auto now = BenchClock::now();
    const double gap = msBetween(m_last, now);
    // Only gaps over 20 ms are kept, so gapsOver answers only for thresholds of 20 ms or more.
    if (gap > 20)
        m_longGaps.append(gap);
    if (gap > m_maxGapMs) {
        m_maxGapMs = gap;
        // This records when, counted from the start, the longest gap ended.
        m_maxGapEndMs = msBetween(m_start, now);
    }
    m_last = now;
}

int Heartbeat::gapsOver(double ms) const
{
    return int(std::count_if(
        m_longGaps.cbegin(), m_longGaps.cend(), [ms](double gap) { return gap > ms; }));
}

// Returns true only when done holds, either at once or at a poke; the timeout ends the loop with 1
// and gives false.
bool Waiter::until(std::function<bool()> done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    timeout.start(timeoutMs);
    // The condition is kept for poke while the nested loop runs, and cleared after it returns.
    m_done = std::move(done);
    m_loop = &loop;
    const int outcome = loop.exec();
    m_loop = nullptr;
    m_done = nullptr;
    return outcome == 0;
}

// Without a poke the condition is checked only on entry, so the wait can end only by the timeout.
void Waiter::poke()
{
    if (m_loop && m_done && m_done())
        m_loop->exit(0);
}
