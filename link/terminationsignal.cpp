// SPDX-License-Identifier: MIT
#include "terminationsignal.h"

#include "processsignal.h"

#include <csignal>

void onTerminationSignal(QObject *context, std::function<void()> stop)
{
    // Both signals write to one socket pair, and each byte read from it runs stop once.
    onProcessSignal({ SIGTERM, SIGINT }, context, std::move(stop));
}
