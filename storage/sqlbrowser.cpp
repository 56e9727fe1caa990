// SPDX-License-Identifier: MIT
#include "sqlbrowser.h"

#include <pirolan/pirolanerror.h>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QStringList>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr char kInstanceRequest = 0x04; // CLNT_UCAST_INST
constexpr char kBrowserAnswer = 0x05; // SVR_RESP
constexpr qsizetype kAnswerHeaderSize = 3; // SVR_RESP and the little-endian length
constexpr qsizetype kMostInstanceNameBytes = 32;

struct InstanceEntry
{
    QString name;
    quint16 tcpPort = 0; // 0: the instance does not listen on TCP
};

QString noAnswerText(const QString &host)
{
    return QStringLiteral("SQL Server Browser на %1 не ответил; укажите порт: %1,1433").arg(host);
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

// Resolves host before the deadline. A literal address needs no lookup (QHostInfo would turn
// it into a reverse lookup). The system resolver cannot be interrupted, so a lookup that
// outlives the deadline is left to finish on its own thread and its result is dropped.
QHostAddress resolve(const QString &host, const QDeadlineTimer &deadline)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal;

    auto promise = std::make_shared<std::promise<QHostInfo>>();
    std::future<QHostInfo> lookup = promise->get_future();
    std::thread([promise, host] { promise->set_value(QHostInfo::fromName(host)); }).detach();
    if (lookup.wait_for(std::chrono::milliseconds(remainingMs(deadline)))
        != std::future_status::ready) {
        throw EOleException(
            QStringLiteral("Сервер «%1» не найден: имя не разрешилось за отведённое время")
                .arg(host));
    }
    const QHostInfo info = lookup.get();
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty())
        throw EOleException(
            QStringLiteral("Сервер «%1» не найден: %2").arg(host, info.errorString()));
    // Prefer IPv4 when the name has both.
    const auto v4 = std::find_if(addresses.cbegin(), addresses.cend(),
        [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
    return v4 != addresses.cend() ? *v4 : addresses.first();
}

// The instances a Browser answer lists, or nothing when the datagram is not such an answer
// (wrong first byte, length beyond the datagram, no block naming an instance).
std::optional<QList<InstanceEntry>> parseAnswer(const QByteArray &datagram)
{
    if (datagram.size() < kAnswerHeaderSize || datagram.at(0) != kBrowserAnswer)
        return std::nullopt;
    const qsizetype length = quint8(datagram.at(1)) | qsizetype(quint8(datagram.at(2))) << 8;
    if (length > datagram.size() - kAnswerHeaderSize)
        return std::nullopt;
    const QString text = QString::fromLatin1(datagram.mid(kAnswerHeaderSize, length));

    // Each instance is a run of key;value pairs closed by ";;".
    QList<InstanceEntry> entries;
    for (const QString &block : text.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QStringList fields = block.split(QLatin1Char(';'));
        InstanceEntry entry;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
            const QString &key = fields.at(i);
            if (key.compare(QLatin1String("InstanceName"), Qt::CaseInsensitive) == 0) {
                entry.name = fields.at(i + 1);
            } else if (key.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const ushort port = fields.at(i + 1).toUShort(&ok);
                if (ok)
                    entry.tcpPort = port;
            }
        }
        if (!entry.name.isEmpty())
            entries.append(entry);
    }
    if (entries.isEmpty())
        return std::nullopt;
    return entries;
}

} // namespace

quint16 lookUpInstancePort(
    const QString &host, const QString &instance, int timeoutMs, quint16 browserPort)
{
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));

    // The Browser takes the name as single-byte text closed by a NUL, at most 32 bytes.
    const QByteArray name = instance.toLatin1();
    if (name.isEmpty() || name.size() > kMostInstanceNameBytes || name.contains('\0')
        || QString::fromLatin1(name) != instance) {
        throw EOleException(
            QStringLiteral("Недопустимое имя экземпляра SQL Server: «%1»").arg(instance));
    }

    const QHostAddress address = resolve(host, deadline);

    QUdpSocket socket;
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    if (!socket.bind(v4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6, 0)) {
        throw EOleException(
            QStringLiteral("Не удалось открыть сокет UDP для запроса к SQL Server Browser: %1")
                .arg(socket.errorString()));
    }
    QByteArray request;
    request.append(kInstanceRequest).append(name).append('\0');
    if (socket.writeDatagram(request, address, browserPort) != request.size())
        throw EOleException(noAnswerText(host));

    // Anything that is not an answer (a stray datagram, a mangled one) is skipped and the wait
    // goes on until the deadline.
    while (socket.waitForReadyRead(remainingMs(deadline))) {
        while (socket.hasPendingDatagrams()) {
            const std::optional<QList<InstanceEntry>> entries
                = parseAnswer(socket.receiveDatagram().data());
            if (!entries)
                continue;
            QStringList names;
            for (const InstanceEntry &entry : *entries) {
                if (entry.name.compare(instance, Qt::CaseInsensitive) == 0) {
                    if (entry.tcpPort == 0)
                        throw EOleException(noAnswerText(host));
                    return entry.tcpPort;
                }
                names.append(entry.name);
            }
            throw EOleException(QStringLiteral(
                "Экземпляр SQL Server %1 на %2 не найден; SQL Server Browser знает: %3")
                                    .arg(instance, host, names.join(QStringLiteral(", "))));
        }
    }
    throw EOleException(noAnswerText(host));
}
