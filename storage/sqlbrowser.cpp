// SPDX-License-Identifier: MIT
#include "sqlbrowser.h"

#include <pirolan/pirolanerror.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QStringList>
#include <QUdpSocket>

#include <algorithm>
#include <optional>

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

// Used for a deadline with no answer, a datagram that could not be fully sent, and a matching
// instance without a TCP port; the host fills both places, so host "db1" yields "…на db1 не
// ответил; укажите порт: db1,1433".
QString noAnswerText(const QString &host)
{
    return QStringLiteral("SQL Server Browser на %1 не ответил; укажите порт: %1,1433").arg(host);
}

// The instances a Browser answer lists, or nothing when the datagram is not such an answer
// (wrong first byte, length beyond the datagram, no block naming an instance).
std::optional<QList<InstanceEntry>> parseAnswer(const QByteArray &datagram)
{
    if (datagram.size() < kAnswerHeaderSize || datagram.at(0) != kBrowserAnswer)
        return std::nullopt;
    // The bytes are cast to quint8 first, so high bytes do not sign-extend: 0x2A then 0x01 give
    // 0x2A | 0x01 << 8 = 298.
    const qsizetype length = quint8(datagram.at(1)) | qsizetype(quint8(datagram.at(2))) << 8;
    // Only the declared length is read, so bytes past it are ignored, while a length running past
    // the datagram rejects it.
    if (length > datagram.size() - kAnswerHeaderSize)
        return std::nullopt;
    const QString text = QString::fromLatin1(datagram.mid(kAnswerHeaderSize, length));

    // Each instance is a run of key;value pairs closed by ";;".
    QList<InstanceEntry> entries;
    // SkipEmptyParts drops the empty piece after the final ";;" in "…tcp;49172;;".
    for (const QString &block : text.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QStringList fields = block.split(QLatin1Char(';'));
        InstanceEntry entry;
        // Fields are taken as key/value pairs; an odd last field with no value is ignored.
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
            const QString &key = fields.at(i);
            if (key.compare(QLatin1String("InstanceName"), Qt::CaseInsensitive) == 0) {
                entry.name = fields.at(i + 1);
            } else if (key.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
                bool ok = false;
                // A non-number or a value above 65535 fails toUShort and leaves the port at 0, the
                // same as no tcp key.
                const ushort port = fields.at(i + 1).toUShort(&ok);
                if (ok)
                    entry.tcpPort = port;
            }
        }
        if (!entry.name.isEmpty())
            entries.append(entry);
    }
    // No named block means no answer, so readAnswers skips the datagram and keeps waiting.
    if (entries.isEmpty())
        return std::nullopt;
    return entries;
}

} // namespace

InstancePortLookup::InstancePortLookup(
    QString host, QString instance, int timeoutMs, quint16 browserPort, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_instance(std::move(instance))
    , m_browserPort(browserPort)
{
    m_deadline.setSingleShot(true);
    // A negative timeout becomes 0, so the deadline fires on the next pass of the event loop.
    m_deadline.setInterval(std::max(timeoutMs, 0));
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // m_resolving picks the message: still resolving means the name lookup, not the Browser,
        // ran out of time.
        fail(m_resolving ? QStringLiteral("Сервер «%1» не найден: имя не разрешилось за "
                                          "отведённое время")
                               .arg(m_host)
                         : noAnswerText(m_host));
    });
    connect(&m_socket, &QUdpSocket::readyRead, this, &InstancePortLookup::readAnswers);
}

InstancePortLookup::~InstancePortLookup()
{
    if (m_resolving)
        QHostInfo::abortHostLookup(m_lookupId);
}

void InstancePortLookup::start()
{
    // The Browser takes the name as single-byte text closed by a NUL, at most 32 bytes.
    m_name = m_instance.toLatin1();
    // toLatin1 turns characters outside Latin-1 into '?', so converting back and comparing catches
    // them; a NUL would end the name early in the request.
    if (m_name.isEmpty() || m_name.size() > kMostInstanceNameBytes || m_name.contains('\0')
        || QString::fromLatin1(m_name) != m_instance) {
        // Queued so that failed() comes from the event loop after start() returns, like every
        // other outcome.
        failLater(QStringLiteral("Недопустимое имя экземпляра SQL Server: «%1»").arg(m_instance));
        return;
    }
    // Started before resolution, so timeoutMs covers the name lookup too.
    m_deadline.start();
    // A literal address needs no lookup (QHostInfo would turn it into a reverse lookup).
    if (QHostAddress literal; literal.setAddress(m_host)) {
        QMetaObject::invokeMethod(
            this, [this, literal] { ask(literal); }, Qt::QueuedConnection);
        return;
    }
    // Set so the deadline names resolution in its message and the destructor aborts the lookup.
    m_resolving = true;
    m_lookupId = QHostInfo::lookupHost(m_host, this, &InstancePortLookup::resolved);
}

void InstancePortLookup::resolved(const QHostInfo &info)
{
    m_resolving = false;
    // The deadline may already have failed the lookup; the result is then dropped.
    if (m_done)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        fail(QStringLiteral("Сервер «%1» не найден: %2").arg(m_host, info.errorString()));
        return;
    }
    // Prefer IPv4 when the name has both.
    const auto v4 = std::find_if(addresses.cbegin(), addresses.cend(),
        [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
    // For a name resolving to an IPv6 and an IPv4 address, the IPv4 one is asked.
    ask(v4 != addresses.cend() ? *v4 : addresses.first());
}

void InstancePortLookup::ask(const QHostAddress &address)
{
    if (m_done)
        return;
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    // The socket is bound to the family of the target address, on a port the system picks.
    if (!m_socket.bind(v4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6, 0)) {
        fail(QStringLiteral("Не удалось открыть сокет UDP для запроса к SQL Server Browser: %1")
                 .arg(m_socket.errorString()));
        return;
    }
    QByteArray request;
    request.append(kInstanceRequest).append(m_name).append('\0');
    // A short write or -1 is treated like no answer.
    if (m_socket.writeDatagram(request, address, m_browserPort) != request.size())
        fail(noAnswerText(m_host));
}

// Anything that is not an answer (a stray datagram, a mangled one) is skipped and the wait
// goes on until the deadline.
void InstancePortLookup::readAnswers()
{
    // The first datagram that parses as an answer decides the outcome, since both branches set
    // m_done.
    while (!m_done && m_socket.hasPendingDatagrams()) {
        const std::optional<QList<InstanceEntry>> entries
            = parseAnswer(m_socket.receiveDatagram().data());
        if (!entries)
            continue;
        QStringList names;
        for (const InstanceEntry &entry : *entries) {
            if (entry.name.compare(m_instance, Qt::CaseInsensitive) == 0) {
                // Port 0 means the instance was listed without a usable TCP port.
                if (entry.tcpPort == 0) {
                    fail(noAnswerText(m_host));
                } else {
                    // Finishing before the signal stops the deadline and socket, so no later
                    // failure can follow found().
                    finish();
                    emit found(entry.tcpPort);
                }
                return;
            }
            names.append(entry.name);
        }
        // Every listed instance is named, so the message shows which names the Browser knows.
        fail(QStringLiteral("Экземпляр SQL Server %1 на %2 не найден; SQL Server Browser знает: %3")
                 .arg(m_instance, m_host, names.join(QStringLiteral(", "))));
    }
}

void InstancePortLookup::finish()
{
    m_done = true;
    m_deadline.stop();
    m_socket.close();
}

void InstancePortLookup::fail(const QString &message)
{
    // Later calls after the deadline, a send failure or a decided answer do nothing, keeping
    // failed() to once.
    if (m_done)
        return;
    finish();
    emit failed(QStringLiteral("EOleException"), message);
}

void InstancePortLookup::failLater(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { fail(message); }, Qt::QueuedConnection);
}
