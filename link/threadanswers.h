// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <chrono>

// When each of the link's threads last got to a question queued behind its work: a thread that
// does not get to one is stuck. Shared between the asker and the threads; each slot is
// written by its thread and read by the asker, so all of them are atomic.
class ThreadAnswers
{
public:
    enum Thread { Reader, Outbox, Storage };
    static constexpr int kThreads = 3;

    ThreadAnswers()
    {
        for (auto &slot : m_answeredAtMs)
            slot = nowMs();
    }

    // The thread's name as ps and the journal show it.
    static QString name(Thread thread)
    {
        static const std::array<QString, kThreads> names
            = { QStringLiteral("reader"), QStringLiteral("outbox"), QStringLiteral("storage") };
        return names[thread];
    }

    // A steady clock, in ms, that every thread reads alike.
    static qint64 nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    void answer(Thread thread) { m_answeredAtMs[thread] = nowMs(); }
    qint64 answeredAtMs(Thread thread) const { return m_answeredAtMs[thread]; }

private:
    std::array<std::atomic<qint64>, kThreads> m_answeredAtMs;
};
