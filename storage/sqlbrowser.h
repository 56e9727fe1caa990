// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

// Asks the SQL Server Browser on host which TCP port the named instance listens on, so the
// driver can be given host,port and never waits out its own much longer Browser query.
// One UDP datagram goes to browserPort: the byte 0x04 followed by the instance name in a
// single-byte encoding and a NUL. The Browser answers 0x05, a 2-byte little-endian length and
// text blocks such as
//   "ServerName;X;InstanceName;Y;IsClustered;No;Version;15.0.2000.5;tcp;49172;;"
// one per instance; the block whose InstanceName matches (case-insensitive) gives the port.
// Datagrams that are not such an answer are ignored and the wait goes on.
//
// Blocks the calling thread for at most about timeoutMs, host name resolution included.
// Returns the port. Throws EOleException when the host name does not resolve (the message
// names the host), when nobody answers within timeoutMs or the answer has no TCP port
//   "SQL Server Browser на <host> не ответил; укажите порт: <host>,1433"
// when the instance is not in the answer, and for an instance name the Browser cannot be
// asked about (empty, longer than 32 bytes, not single-byte text).
quint16 lookUpInstancePort(
    const QString &host, const QString &instance, int timeoutMs = 2000, quint16 browserPort = 1434);
