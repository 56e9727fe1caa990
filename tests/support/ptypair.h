// SPDX-License-Identifier: MIT
// The meter's side of a pseudo-terminal: Pirolan opens slave(), the test writes to the master.
#pragma once

#include <QByteArray>
#include <QString>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slave() const { return m_slave; }
    int master() const { return m_master; }
    // Writes all bytes; false when the terminal refused them.
    bool send(const QByteArray &bytes) const;
    // Closes the master: to the reader the device has gone away.
    void closeMaster();

private:
    int m_master = -1;
    QString m_slave;
};
