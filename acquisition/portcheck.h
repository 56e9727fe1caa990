// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// What the system can tell about a port that does not open: whether it is a terminal at all,
// who holds it, and which group may use it. Best effort: nothing here needs root, and what
// cannot be read is reported as unknown.
namespace PortCheck {

// Whether a character device is a terminal (a serial port, a USB adapter, a pseudo-terminal),
// by the kernel's list of terminal drivers in /proc/tty/drivers; unknown when it cannot be
// read.
std::optional<bool> isTerminal(dev_t device);

// The process that holds the port's lock file, as minicom, picocom and Qt's serial port write
// one under /run/lock (LCK..ttyUSB0, LCK..pts_3; its pid as text on the first line); nothing
// when there is none or its process is gone.
std::optional<qint64> lockHolder(const QString &devicePath);

// The program a running process is, as the kernel names it; empty when it cannot be read.
QString programName(qint64 pid);

// The group that may read and write the device when this process is not in it (dialout, as a
// rule); empty when no group would help or the device cannot be looked at.
QString missingGroup(const QString &devicePath);

} // namespace PortCheck
