// SPDX-License-Identifier: MIT
#pragma once

#include <readingsview.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

using BenchClock = std::chrono::steady_clock;

double msBetween(BenchClock::time_point from, BenchClock::time_point to);
// CPU time of the whole process (every thread), in seconds.
double cpuSeconds();
qint64 residentKb();
double percentile(QList<double> values, double p);
// CPU seconds of each thread of the process, by thread name (threads of one name add up).
QHash<QString, double> threadCpuSeconds();
// Time the hypervisor gave the machine's processors to others (steal), in ms, all cores.
double stealMs();

// The file system a folder is on, and whether it lives in memory (tmpfs, ramfs), where an
// fsync costs nothing and says nothing of a disk.
struct FileSystemKind
{
    QString name;
    bool inMemory = false;
};
FileSystemKind fileSystemOf(const QString &folder);

// Stands in for the window in the in-memory framing figure: counts lines and whole lines.
class CountingView : public ReadingsView
{
public:
    void showValues(const QStringList &values) override;
    void LogLine(const QString &) override { }
    void ShowFailure(const QString &) override { ++failures; }

    qint64 lines = 0;
    qint64 merged = 0;
    qint64 failures = 0;
};

// A 5 ms timer on the thread that drives the link, as a window's repaints would be: the
// longest gap between two of its ticks is how long that thread was kept from its events.
class Heartbeat : public QObject
{
public:
    static constexpr int kPeriodMs = 5;

    Heartbeat();
    void start();
    // Stops and returns the longest gap, counting the time since the last tick.
    double stop();
    // When the longest gap ended, from start(): tells which step of a scenario held the thread.
    double longestGapEndMs() const { return m_maxGapEndMs; }
    // Gaps longer than the given time, counted since start().
    int gapsOver(double ms) const;

private:
    void tick();

    QTimer m_timer;
    BenchClock::time_point m_start;
    BenchClock::time_point m_last;
    double m_maxGapMs = 0;
    double m_maxGapEndMs = 0;
    QList<double> m_longGaps; // over 20 ms, few enough to keep
};

// Runs the event loop of the calling thread until a condition holds or time is up. The
// condition is checked whenever something the bench listens to calls poke(), so nothing
// polls and the thread sleeps in the event loop meanwhile.
class Waiter
{
public:
    // True when done() held before timeoutMs passed.
    bool until(std::function<bool()> done, int timeoutMs);
    // Lets the event loop run for the given time.
    void sleep(int ms)
    {
        until([] { return false; }, ms);
    }
    void poke();

private:
    std::function<bool()> m_done;
    class QEventLoop *m_loop = nullptr;
};
