// SPDX-License-Identifier: MIT
#include "processsignal.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The writing end of each signal's socket pair, by signal number.
std::array<int, 65> g_signalWriters = [] {
    std::array<int, 65> writers {};
    writers.fill(-1);
    return writers;
}();

// Only async-signal-safe work here: one byte into the pair; the event loop does the rest.
void onSignal(int signalNumber)
{
    const char byte = 1;
    if (signalNumber >= 0 && std::size_t(signalNumber) < g_signalWriters.size()) {
        [[maybe_unused]] const auto written = ::write(g_signalWriters[signalNumber], &byte, 1);
    }
}

} // namespace

void onProcessSignal(
    std::initializer_list<int> signalNumbers, QObject *context, std::function<void()> work)
{
    int pair[2] = { -1, -1 };
    // Non-blocking: a burst of signals that fills the pair drops bytes instead of stopping the
    // handler; one byte waiting is enough for the work to run.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return;
    auto *notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [reader = pair[1], work] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(reader, &byte, 1);
        work();
    });
    for (const int signalNumber : signalNumbers) {
        if (signalNumber < 0 || std::size_t(signalNumber) >= g_signalWriters.size())
            continue;
        g_signalWriters[signalNumber] = pair[0];
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}
