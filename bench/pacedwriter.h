// SPDX-License-Identifier: MIT
#pragma once

#include "benchprobes.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <atomic>

// The meter's side of a pseudo-terminal: sends numbered lines of five readings, each line
// leaving when the serial line's byte rate (baud / 10 with 8N1) would have finished it.
// Runs on a thread of its own; read its records only once it has returned.
class PacedWriter
{
public:
    PacedWriter();
    ~PacedWriter();
    PacedWriter(const PacedWriter &) = delete;
    PacedWriter &operator=(const PacedWriter &) = delete;

    // The device Pirolan opens; empty when no pseudo-terminal could be made.
    QString devicePath() const { return m_slave; }

    // Sends for the given time at the byte rate of baud, or one line per interval when
    // intervalMs > 0, or until stop(). Blocks; returns the lines sent.
    qint64 run(int baud, double seconds, int intervalMs = 0);
    // Ends the run in progress before its next line; from any thread.
    void stop() { m_stop = true; }
    // Sends the given number of lines in one write, as a meter's buffer emptied at once.
    // Blocks; every line counts as sent when the write began.
    void burst(qint64 lines);
    // Sends lines at the given rate without recording them (for measuring memory). Blocks.
    void flood(qint64 lines, double linesPerSecond);
    // Sends a lone line end, as a meter between two lines: the link drops everything up to the
    // first line end after its port opens, and the lines that follow are whole.
    void lineEnd() { writeAll("\r"); }

    static QByteArray line(qint64 seq);
    // The marker every line carries in T5: a merged or cut line does not end with it.
    static constexpr char kMarker[] = "64.29";
    static bool isWholeLine(const QStringList &values);

    // When the carriage return of each line left, by sequence number.
    QList<BenchClock::time_point> sentAt;
    // How far behind its schedule the writer was at the end (the reader held it back).
    double lagMs = 0;

private:
    void writeAll(const QByteArray &bytes);

    int m_master = -1;
    QString m_slave;
    std::atomic<bool> m_stop = false;
};
