// SPDX-License-Identifier: MIT
#pragma once

#include "chaosverifier.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The meter of a chaos run: a pseudo-terminal behind a symbolic link the logger opens as its
// port. Line k carries k as T1, or "abck" when it is to be refused, so the table tells which
// lines arrived. Unplugging closes the terminal and removes the link; plugging in again
// points the link at a new terminal, as a USB adapter comes back under a by-id name.
class SimulatedMeter
{
public:
    explicit SimulatedMeter(QString linkPath);
    ~SimulatedMeter();
    SimulatedMeter(const SimulatedMeter &) = delete;
    SimulatedMeter &operator=(const SimulatedMeter &) = delete;

    // Empty when done, otherwise why not.
    QString plugIn();
    void unplug();
    bool isPluggedIn() const { return m_master >= 0; }
    QString linkPath() const { return m_linkPath; }
    // Whether some program holds the device open now: the terminal tells its own end when
    // the other end has been closed by all.
    bool isHeldOpen() const;

    // The next line's T1 is a text the database cannot convert.
    void refuseNext() { m_refuseNext = true; }
    // Writes the next line, or what is left of the last one; a line counts as sent once its
    // carriage return is written. Nothing while unplugged.
    void tick(qint64 nowMs);

    const QList<SentLine> &lines() const { return m_lines; }

private:
    // A terminal of its own, opened before the old one closes, so that its number is new and
    // no device the logger may still hold shares its name.
    QString openSpare();
    void closeSpare();

    QString m_linkPath;
    int m_master = -1;
    QString m_slave;
    int m_spareMaster = -1;
    QString m_spareSlave;
    QByteArray m_pending;
    SentLine m_pendingLine;
    bool m_refuseNext = false;
    qint64 m_nextNumber = 1;
    QList<SentLine> m_lines;
};
