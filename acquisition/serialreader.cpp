// SPDX-License-Identifier: MIT
#include "serialreader.h"

#include "deviceholders.h"
#include "portcheck.h"
#include "portfailure.h"
#include "readertexts.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace ReaderTexts;

// /dev/pts/N: the majors Linux gives the slave ends of Unix 98 pseudo-terminals.
bool isPseudoTerminalSlave(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

// Why the device went away, for the operator. A read that finds the line hung up (a
// pseudo-terminal whose other end closed) ends without an errno of its own, and the port's
// error text would then tell a stale one from some earlier call.
QString lossReason(QSerialPort &port, QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ReadError) {
        pollfd line = { int(port.handle()), POLLIN, 0 };
        if (::poll(&line, 1, 0) > 0 && (line.revents & POLLHUP) != 0)
            return QStringLiteral("линия разорвана");
    }
    return port.errorString();
}

} // namespace

SerialReader::SerialReader(Timing timing, QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
    , m_pause(new QTimer(this))
    , m_reopen(new QTimer(this))
    , m_pipeline(*this, *this)
{
    m_pause->setSingleShot(true);
    m_pause->setTimerType(Qt::PreciseTimer);
    connect(m_pause, &QTimer::timeout, this, &SerialReader::runSteps);
    m_reopen->setInterval(timing.reopenIntervalMs);
    connect(m_reopen, &QTimer::timeout, this, &SerialReader::tryReopen);
    connect(m_port, &QSerialPort::readyRead, this, &SerialReader::BComPort1RxChar);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialReader::onError);
}

SerialReader::~SerialReader()
{
    closePort();
}

bool SerialReader::isOpen() const
{
    return m_port->isOpen();
}

QString SerialReader::devicePath(const QString &portName)
{
    if (portName.isEmpty() || portName.startsWith(QLatin1Char('/')))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

void SerialReader::open(const QString &devicePath, bool keepTrying)
{
    if (isOpen() || m_reopen->isActive())
        close();
    m_devicePath = devicePath;
    m_pipeline.reset();
    const QString failure = openPort(devicePath);
    if (!failure.isEmpty() && keepTrying) {
        emit logged(kDeviceAwaited.arg(failure));
        emit opened();
        m_reopen->start();
        return;
    }
    if (!failure.isEmpty()) {
        emit openFailed(failure);
        return;
    }
    startReading();
    emit portOpenChanged(true);
    emit opened();
}

// Right after every opening. Lines that waited in the driver from before the port opened
// would all get its first moment as their time: they are not this link's readings. And the
// meter does not wait for the port: it may be in the middle of a line, whose tail would come
// first and pass for a reading (2.5 of 12.5).
void SerialReader::startReading()
{
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
    m_pipeline.portOpened();
}

// Empty when the port opened, else why not, for the operator.
QString SerialReader::openPort(const QString &devicePath)
{
    if (devicePath.isEmpty())
        return PortFailure::noPortChosen();
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat device = {};
    if (::stat(path.constData(), &device) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return PortFailure::noSuchDevice(devicePath);
        if (errno == EACCES)
            return PortFailure::noAccess(devicePath, {});
        return PortFailure::setupFailed(devicePath, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISDIR(device.st_mode))
        return PortFailure::directory(devicePath);
    // Before anyone holding it is looked for: /dev/null is held by half the system.
    if (!S_ISCHR(device.st_mode) || !PortCheck::isTerminal(device.st_rdev).value_or(true))
        return PortFailure::notATerminal(devicePath);
    // As root neither the kernel's exclusive flag nor another program's lock stops a second
    // opener, so look for anyone else holding the same device, the way fuser does.
    if (const std::optional<qint64> holder = DeviceHolders::otherHolder(devicePath))
        return PortFailure::busy(devicePath, holder);

    m_port->setPortName(devicePath);
    m_port->setBaudRate(m_baudRate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port->error();
        const QString reason = m_port->errorString();
        m_port->clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return PortFailure::noSuchDevice(devicePath);
        case QSerialPort::PermissionError:
            if (::access(path.constData(), R_OK | W_OK) != 0)
                return PortFailure::noAccess(devicePath, PortCheck::missingGroup(devicePath));
            // Another program's lock file, or its exclusive flag.
            return PortFailure::busy(devicePath, PortCheck::lockHolder(devicePath));
        case QSerialPort::UnsupportedOperationError:
            return PortFailure::notATerminal(devicePath);
        default:
            return PortFailure::setupFailed(devicePath, reason);
        }
    }
    if (::flock(m_port->handle(), LOCK_EX | LOCK_NB) != 0) {
        m_port->close();
        return PortFailure::busy(devicePath, PortCheck::lockHolder(devicePath));
    }
    // A pseudo-terminal keeps the exclusive flag Qt sets for as long as its other end is open
    // (a socat bridge), even after this process dies without closing it: every later open by
    // a normal user would then be refused as busy for good. The lock above keeps others out.
    struct stat status = {};
    if (::fstat(m_port->handle(), &status) == 0 && isPseudoTerminalSlave(status.st_rdev))
        ::ioctl(m_port->handle(), TIOCNXCL);
    if (m_port->baudRate() != m_baudRate) {
        m_port->close();
        return PortFailure::rateRefused(devicePath, m_baudRate);
    }
    // A pseudo-terminal has no modem lines: refusing them is not a failure.
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    m_port->clearError();
    return {};
}

void SerialReader::close()
{
    m_reopen->stop();
    if (isOpen())
        takeFromDriver();
    m_pause->stop();
    m_pipeline.finishNow();
    if (closePort())
        emit portOpenChanged(false);
    emit closed();
}

// Whether there was an open port to close.
bool SerialReader::closePort()
{
    if (!isOpen())
        return false;
    m_port->setDataTerminalReady(false);
    m_port->setRequestToSend(false);
    m_port->clear(QSerialPort::AllDirections);
    m_port->close();
    m_port->clearError();
    return true;
}

void SerialReader::setBaudRate(qint32 baudRate)
{
    if (baudRate <= 0 || (isOpen() && !m_port->setBaudRate(baudRate))) {
        // The port keeps the rate it has, and so does the next opening.
        m_port->clearError();
        emit rateRefused(PortFailure::rateRefused(m_devicePath, baudRate));
        return;
    }
    m_baudRate = baudRate;
    emit rateApplied(baudRate);
}

// Bytes the driver holds that no readyRead has announced yet: QSerialPort reads the device
// only from its notifier, so take them from the descriptor directly (it is non-blocking).
void SerialReader::takeFromDriver()
{
    QByteArray bytes = m_port->readAll();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(int(m_port->handle()), buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    if (!bytes.isEmpty())
        m_pipeline.BComPort1RxChar(bytes, QDateTime::currentDateTime());
}

// One receive event: the bytes waiting now. Lines they complete wait for their turn in the
// pipeline, which runs at once unless a line is in its pauses.
void SerialReader::BComPort1RxChar()
{
    const QByteArray chunk = m_port->readAll();
    if (chunk.isEmpty())
        return;
    m_pipeline.BComPort1RxChar(chunk, QDateTime::currentDateTime());
    if (!m_pause->isActive())
        runSteps();
}

void SerialReader::runSteps()
{
    while (const std::optional<int> pause = m_pipeline.step()) {
        if (*pause > 0) {
            m_pause->start(*pause);
            return;
        }
    }
}

void SerialReader::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!isOpen())
        return;
    deviceLost(lossReason(*m_port, error));
}

// The device went away (unplugged, other end closed): stop reading at once, or the port
// reports the same error in a tight loop, say so once, and look for it again every second.
// Lines already received still run their steps. The link stays on: no closed().
void SerialReader::deviceLost(const QString &reason)
{
    m_port->close();
    m_port->clearError();
    m_pipeline.readFailed();
    emit logged(kDeviceLost.arg(reason));
    emit portOpenChanged(false);
    m_reopen->start();
}

// One try at the path the link was opened with, followed afresh. A failed try says
// nothing: the device may be absent yet, or just back and not yet given its permissions;
// the operator was told once that it went away.
void SerialReader::tryReopen()
{
    if (!openPort(m_devicePath).isEmpty())
        return;
    m_reopen->stop();
    // The line being assembled was dropped when the device went; lines received before
    // still run their steps, so the pipeline is not reset.
    startReading();
    emit portOpenChanged(true);
    emit logged(kDeviceBack);
}
