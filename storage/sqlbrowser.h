// SPDX-License-Identifier: MIT
#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

// Asks the SQL Server Browser on host which TCP port the named instance listens on, so the
// driver can be given host,port and never waits out its own much longer Browser query.
// One UDP datagram goes to browserPort: the byte 0x04 followed by the instance name in a
// single-byte encoding and a NUL. The Browser answers 0x05, a 2-byte little-endian length and
// text blocks such as
//   "ServerName;X;InstanceName;Y;IsClustered;No;Version;15.0.2000.5;tcp;49172;;"
// one per instance; the block whose InstanceName matches (case-insensitive) gives the port.
// Datagrams that are not such an answer are ignored and the wait goes on.
//
// Driven by the event loop of its thread: start() returns at once, and within about timeoutMs
// (name resolution included) found() or failed() comes, once. failed() carries the kind
// EOleException and says why: the host name does not resolve (naming the host), nobody
// answered or the answer has no TCP port
//   "SQL Server Browser на <host> не ответил; укажите порт: <host>,1433"
// the instance is not in the answer, or its name cannot be asked about (empty, longer than 32
// bytes, not single-byte text).
class InstancePortLookup : public QObject
{
    Q_OBJECT
public:
    InstancePortLookup(QString host, QString instance, int timeoutMs = 2000,
        quint16 browserPort = 1434, QObject *parent = nullptr);
    ~InstancePortLookup() override;

    void start();

signals:
    void found(quint16 port);
    void failed(const QString &kind, const QString &message);

private:
    void resolved(const QHostInfo &info);
    void ask(const QHostAddress &address);
    void readAnswers();
    void finish();
    void fail(const QString &message);
    void failLater(const QString &message);

    QString m_host;
    QString m_instance;
    QByteArray m_name;
    quint16 m_browserPort;
    QUdpSocket m_socket;
    QTimer m_deadline;
    int m_lookupId = -1;
    bool m_resolving = false;
    bool m_done = false;
};
