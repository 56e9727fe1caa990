// SPDX-License-Identifier: MIT
#include "simulatedmeter.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

SimulatedMeter::SimulatedMeter(QString linkPath)
    : m_linkPath(std::move(linkPath))
{ }

SimulatedMeter::~SimulatedMeter()
{
    unplug();
    closeSpare();
}

QString SimulatedMeter::openSpare()
{
    if (m_spareMaster >= 0)
        return {};
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return QStringLiteral("posix_openpt: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return QStringLiteral("grantpt: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Raw from the start: lines written before the logger opens the device are neither
    // echoed back nor held as a canonical line.
    termios mode = {};
    if (::tcgetattr(master, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(master, TCSANOW, &mode);
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // Opened and closed once, the terminal reports a hang-up until the logger opens it: a
    // terminal nobody ever opened reports nothing either way.
    const int device = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device < 0) {
        ::close(master);
        return QStringLiteral("open %1: %2")
            .arg(slave, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(device);
    m_spareMaster = master;
    m_spareSlave = slave;
    return {};
}

bool SimulatedMeter::isHeldOpen() const
{
    if (m_master < 0)
        return false;
    pollfd terminal = { m_master, POLLOUT, 0 };
    return ::poll(&terminal, 1, 0) >= 0 && (terminal.revents & POLLHUP) == 0;
}

void SimulatedMeter::closeSpare()
{
    if (m_spareMaster >= 0)
        ::close(m_spareMaster);
    m_spareMaster = -1;
    m_spareSlave.clear();
}

QString SimulatedMeter::plugIn()
{
    if (isPluggedIn())
        return {};
    if (const QString failure = openSpare(); !failure.isEmpty())
        return failure;
    m_master = std::exchange(m_spareMaster, -1);
    m_slave = std::exchange(m_spareSlave, QString());
    // The link changes in one step: the logger never finds it half made.
    const QString fresh = m_linkPath + QStringLiteral(".new");
    QFile::remove(fresh);
    if (!QFile::link(m_slave, fresh)
        || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(m_linkPath).constData())
            != 0)
        return QStringLiteral("cannot link %1 to %2").arg(m_linkPath, m_slave);
    m_pending.clear();
    return openSpare();
}

void SimulatedMeter::unplug()
{
    if (!isPluggedIn())
        return;
    QFile::remove(m_linkPath);
    ::close(m_master);
    m_master = -1;
    m_slave.clear();
    // A line cut by the unplugging was never sent whole.
    m_pending.clear();
}

void SimulatedMeter::tick(qint64 nowMs)
{
    if (!isPluggedIn())
        return;
    char sink[256];
    while (::read(m_master, sink, sizeof sink) > 0) { }
    if (m_pending.isEmpty()) {
        m_pendingLine = { m_nextNumber++, std::exchange(m_refuseNext, false), 0 };
        m_pending = (m_pendingLine.refused ? QByteArray("abc") : QByteArray())
            + QByteArray::number(m_pendingLine.number) + " 1.0 2.0 3.0 4.0\r";
    }
    // A terminal nobody reads fills up: the rest waits for the next tick, and no new line
    // begins before it.
    const ssize_t n = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
    if (n <= 0)
        return;
    m_pending.remove(0, n);
    if (m_pending.isEmpty()) {
        m_pendingLine.sentMs = nowMs;
        m_lines.append(m_pendingLine);
    }
}
