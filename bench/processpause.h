// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

#include <sys/types.h>

// Holds a server still as a hung machine would: its processes stopped (SIGSTOP), their
// connections left open, the kernel still taking bytes for them and nothing answering; then
// lets them go on (SIGCONT). Whatever it stopped goes on when it is destroyed too, so a bench
// that gives up halfway leaves no server stopped.
class ProcessPause
{
public:
    ProcessPause() = default;
    ~ProcessPause() { resume(); }
    ProcessPause(const ProcessPause &) = delete;
    ProcessPause &operator=(const ProcessPause &) = delete;

    // Stops the process and every process below it; false when the process itself could not
    // be stopped.
    bool pause(pid_t root);
    void resume();
    qsizetype stopped() const { return m_stopped.size(); }

    // The parent of a process, or 0 when it is not there (or not on this machine).
    static pid_t parentOf(pid_t pid);

private:
    QList<pid_t> m_stopped;
};
