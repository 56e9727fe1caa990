// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <optional>

// systemd's notify protocol: one datagram, such as "READY=1" or "STATUS=...", to the socket
// systemd names in NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
// Outside systemd there is no socket and nothing is sent. A datagram never waits: one the
// socket cannot take at once is dropped, and the next says the same again.
class SystemdNotifier
{
public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID of this process.
    SystemdNotifier();
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier &) = delete;
    SystemdNotifier &operator=(const SystemdNotifier &) = delete;

    bool enabled() const { return m_socket >= 0; }
    // The watchdog's interval systemd asks for, when it asks this process.
    std::optional<qint64> watchdogIntervalMs() const { return m_watchdogMs; }

    void notify(const QByteArray &state);

private:
    int m_socket = -1;
    QByteArray m_address;
    std::optional<qint64> m_watchdogMs;
};
