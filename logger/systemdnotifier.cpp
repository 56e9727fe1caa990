// SPDX-License-Identifier: MIT
#include "systemdnotifier.h"

#include <QtGlobal>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SystemdNotifier::SystemdNotifier()
    : m_address(qgetenv("NOTIFY_SOCKET"))
{
    if (m_address.isEmpty() || m_address.size() >= qsizetype(sizeof(sockaddr_un::sun_path))
        || (m_address[0] != '/' && m_address[0] != '@'))
        return;
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool usRead = false, pidRead = false;
    const qint64 us = qgetenv("WATCHDOG_USEC").toLongLong(&usRead);
    const qint64 pid = qgetenv("WATCHDOG_PID").toLongLong(&pidRead);
    // A watchdog asked of another process (the variables inherited) is not this one's.
    if (usRead && us > 0 && (!pidRead || pid == ::getpid()))
        m_watchdogMs = std::max<qint64>(1, us / 1000);
}

SystemdNotifier::~SystemdNotifier()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void SystemdNotifier::notify(const QByteArray &state)
{
    if (m_socket < 0)
        return;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_address.constData(), size_t(m_address.size()));
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(m_address.size()));
    if (m_address[0] == '@')
        address.sun_path[0] = '\0'; // an abstract name: its length is the address's length
    else
        ++length; // a path, with its terminating NUL
    ::sendto(m_socket, state.constData(), size_t(state.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
        reinterpret_cast<const sockaddr *>(&address), length);
}
