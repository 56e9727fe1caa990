// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// The texts of a port that does not open: the serial component's own message, then the
// device's path and, in words, why and what to do: "Порт занят другой программой:
// /dev/ttyUSB0 — его держит minicom (pid 1234): закройте эту программу или выберите другой
// порт".
namespace PortFailure {

QString noPortChosen();
QString noSuchDevice(const QString &path);
QString directory(const QString &path);
// A file or a device that is no terminal (/dev/null): it has no line settings to set.
QString notATerminal(const QString &path);
// holder: the pid of the process holding the port, when it could be found.
QString busy(const QString &path, std::optional<qint64> holder);
// group: the group that would give access, when it is known.
QString noAccess(const QString &path, const QString &group);
QString setupFailed(const QString &path, const QString &reason);
QString rateRefused(const QString &path, qint32 baudRate);

} // namespace PortFailure
