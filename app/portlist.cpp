// SPDX-License-Identifier: MIT
#include "portlist.h"

#include <pirolan/pirolanerror.h>

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

QStringList sortedPortNames(QStringList names)
{
    // The sort is stable: names that differ only in case keep the order they came in.
    std::stable_sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QStringList systemSerialPorts()
{
    // The serial device map of this system: the kernel's tty class in sysfs.
    if (!QDir(QStringLiteral("/sys/class/tty")).isReadable())
        throw EComPort(QStringLiteral("Ошибка обращения к системному реестру"));
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        const QString name = info.portName();
        // Other tty names reported by Qt are left out of the list.
        if (name.startsWith(QLatin1String("ttyS")) || name.startsWith(QLatin1String("ttyUSB"))
            || name.startsWith(QLatin1String("ttyACM")))
            names.append(name);
    }
    names = sortedPortNames(names);
    // The names that stay the same whichever socket the device is plugged into.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    // System is needed because the by-id entries are links to device nodes, not regular files; a
    // missing directory adds nothing.
    const QStringList links = byId.entryList(QDir::System | QDir::Files, QDir::Name);
    for (const QString &link : links)
        names.append(byId.filePath(link));
    return names;
}

QString portDisplayName(const QString &port)
{
    // /dev/serial/by-id/usb-x-if00 shows as usb-x-if00, while ttyUSB0 stays as it is.
    return port.contains(QLatin1Char('/')) ? port.section(QLatin1Char('/'), -1) : port;
}

QString portToolTip(const QString &port)
{
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    // A link is followed to its device node so the port info describes the device; a path that
    // resolves to nothing is used as given.
    const QSerialPortInfo info(
        QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath());
    QStringList about;
    for (const QString &text : { info.description(), info.manufacturer(), info.serialNumber() }) {
        // Empty fields and repeats, such as a description equal to the manufacturer, are left out.
        if (!text.isEmpty() && !about.contains(text))
            about.append(text);
    }
    return about.isEmpty() ? path : path + QStringLiteral("\n") + about.join(QStringLiteral(", "));
}
