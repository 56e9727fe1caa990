// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <functional>

// Lists the serial port names to offer; throws EComPort when the list cannot be read.
using PortLister = std::function<QStringList()>;

// The machine's serial ports: the names of ttyS*, ttyUSB* and ttyACM* devices, sorted as text
// without regard to case, then the stable /dev/serial/by-id/… paths of the plugged devices.
QStringList systemSerialPorts();
// What the list shows of a port: a path's last component, a name as it is.
QString portDisplayName(const QString &port);
// The item's tooltip: the whole path, and what the system says of the device.
QString portToolTip(const QString &port);
// Sorts port names as text without regard to case (ttyS10 before ttyS2).
QStringList sortedPortNames(QStringList names);
