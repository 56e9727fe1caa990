// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QObject;

// Runs stop on context's thread, from its event loop, when the process gets SIGTERM or
// SIGINT, so a service manager or Ctrl+C ends Pirolan cleanly (the line in hand stored or
// kept in the outbox, the port closed, exit 0). Set up once per process.
void onTerminationSignal(QObject *context, std::function<void()> stop);
