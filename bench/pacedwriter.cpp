// SPDX-License-Identifier: MIT
#include "pacedwriter.h"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

PacedWriter::PacedWriter()
{
    // The slave path is kept only when grantpt and unlockpt both succeed; otherwise it stays
    // empty, which devicePath() reports as failure.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
        m_slave = QString::fromLocal8Bit(::ptsname(m_master));
}

PacedWriter::~PacedWriter()
{
    if (m_master >= 0)
        ::close(m_master);
}

QByteArray PacedWriter::line(qint64 seq)
{
    // About 35 bytes, as a real meter's line of five signed readings with decimals.
    return QByteArray::number(seq) + " -18.525 +21.075 +45.135 " + kMarker + "\r";
}

bool PacedWriter::isWholeLine(const QStringList &values)
{
    // Field 0 must parse as a whole number and field 4 must equal kMarker; value() gives an empty
    // string for a missing field, so a list shorter than five fails.
    bool number = false;
    values.value(0).toLongLong(&number);
    return number && values.value(4) == QLatin1String(kMarker);
}

void PacedWriter::writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // EINTR and EAGAIN retry at once; any other error drops the rest of the buffer.
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

qint64 PacedWriter::run(int baud, double seconds, int intervalMs)
{
    // 8N1 costs ten bits a byte: 256000 baud gives 25600 bytes per second.
    const double bytesPerSecond = baud / 10.0;
    const auto start = BenchClock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // Numbers go on from earlier runs and bursts, so a line's number is also its index in sentAt.
    const qint64 first = sentAt.size();
    qint64 seq = first;
    double bytesDue = 0;
    BenchClock::time_point due = start;
    for (;;) {
        const QByteArray bytes = line(seq);
        if (intervalMs > 0) {
            due = start + std::chrono::milliseconds(qint64(intervalMs) * (seq - first));
        } else {
            // Due when every byte up to this line's end would have left: a first 35-byte line at
            // 25600 bytes per second is due about 1.37 ms in.
            bytesDue += bytes.size();
            due = start
                + std::chrono::duration_cast<BenchClock::duration>(
                    std::chrono::duration<double>(bytesDue / bytesPerSecond));
        }
        if (due > end)
            break;
        std::this_thread::sleep_until(due);
        // exchange clears the flag, so a stop does not also end the next run.
        if (m_stop.exchange(false))
            break;
        writeAll(bytes);
        sentAt.append(BenchClock::now());
        ++seq;
    }
    // How late the writer is against the schedule of the line that ended the loop, never below
    // zero.
    lagMs = std::max(0.0, msBetween(due, BenchClock::now()));
    return sentAt.size();
}

void PacedWriter::burst(qint64 lines)
{
    const qint64 first = sentAt.size();
    QByteArray bytes;
    for (qint64 seq = first; seq < first + lines; ++seq)
        bytes += line(seq);
    // One timestamp, taken before the write, for every line.
    const auto at = BenchClock::now();
    for (qint64 i = 0; i < lines; ++i)
        sentAt.append(at);
    writeAll(bytes);
}

void PacedWriter::flood(qint64 lines, double linesPerSecond)
{
    // A hundred lines at a time keeps the pacing cheap.
    constexpr qint64 kChunk = 100;
    const auto start = BenchClock::now();
    for (qint64 seq = 0; seq < lines; seq += kChunk) {
        QByteArray chunk;
        for (qint64 i = seq; i < std::min(lines, seq + kChunk); ++i)
            chunk += line(i);
        std::this_thread::sleep_until(start
            + std::chrono::duration_cast<BenchClock::duration>(
                std::chrono::duration<double>(double(seq) / linesPerSecond)));
        writeAll(chunk);
    }
}
