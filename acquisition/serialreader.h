// SPDX-License-Identifier: MIT
#pragma once

#include "pipelinesteps.h"
#include "readingsview.h"
#include "receivepipeline.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>

struct SerialReaderTiming
{
    // How often a device that went away during a link is looked for again.
    int reopenIntervalMs = 1000;
};

// The serial port component (BComPort1) and its receive side. Lives on the reader thread
// and is driven by its event loop: readyRead takes the bytes off the port, and the
// pipeline's pauses are a timer, so the port is read during them too. Commands arrive as
// queued calls and return at once; outcomes leave as signals. Nothing here waits.
class SerialReader : public QObject, private ReadingsView, private PipelineSteps
{
    Q_OBJECT
public:
    using Timing = SerialReaderTiming;

    explicit SerialReader(Timing timing = {}, QObject *parent = nullptr);
    ~SerialReader() override;

    // Opens the device at the current rate with 8 data bits, no parity, 1 stop bit, no flow
    // control, DTR and RTS on, and drops what waited in its input queue from before and the
    // rest of a line the meter was in the middle of: the first line taken is a whole one.
    // Should the device go away while linked (unplugged, its other end closed), the port is
    // closed and the same path is tried again (Timing) until it opens or close() is called;
    // the link stays on meanwhile, and the reopened port starts at a line end as well.
    // With keepTrying, a device that cannot be opened yet is waited for the same way: the
    // failure is logged once and opened() follows.
    void open(const QString &devicePath, bool keepTrying = false);
    // Runs the line in hand and every line already received to their end at once, then
    // closes the port (DTR and RTS off, queues cleared) and stops trying to reopen a device
    // that went away. Closing a closed port does nothing.
    void close();
    // The rate for the next opening; applied at once, between two steps, while open.
    void setBaudRate(qint32 baudRate);
    void setSaveEnabled(bool on) { m_pipeline.saveEnabled = on; }
    void setDeleteEnabled(bool on) { m_pipeline.deleteEnabled = on; }
    // Passes a clear of the table on behind every store this reader has already asked for.
    void requestClear() { emit clearRequested(); }

    // Whether the port is open right now: false while a device that went away is awaited.
    bool isOpen() const;
    qint32 baudRate() const { return m_baudRate; }

    // A port name from the list is a device under /dev; a path is used as it is.
    static QString devicePath(const QString &portName);

signals:
    void opened();
    void openFailed(const QString &message);
    void closed();
    // The port itself opened or closed: on open() and close(), and when the device goes away
    // and comes back during a link (which gives no closed() and opened()).
    void portOpenChanged(bool open);
    void rateApplied(qint32 baudRate);
    void rateRefused(const QString &message);

    // What the pipeline tells the operator.
    void valuesShown(const QStringList &values);
    void logged(const QString &suffix);
    void failed(const QString &suffix);

    // What the pipeline asks of the storage thread, in order.
    // deleteFollows: "Delete Cir" was ticked at the store step, so its delete is expected.
    void storeRequested(const QDateTime &moment, const QString &t1, bool deleteFollows);
    void deleteOldestRequested();
    // The delete step found "Delete Cir" unticked: no delete follows the last store.
    void deleteSkipped();
    void clearRequested();

private:
    void BComPort1RxChar();
    void runSteps();
    void takeFromDriver();
    void onError(QSerialPort::SerialPortError error);
    QString openPort(const QString &devicePath);
    void startReading();
    bool closePort();
    void deviceLost(const QString &reason);
    void tryReopen();

    // ReadingsView and PipelineSteps: the pipeline's outputs become signals.
    void showValues(const QStringList &values) override { emit valuesShown(values); }
    void LogLine(const QString &suffix) override { emit logged(suffix); }
    void ShowFailure(const QString &suffix) override { emit failed(suffix); }
    void SaveSQL(const QDateTime &moment, const QString &t1) override
    {
        emit storeRequested(moment, t1, m_pipeline.deleteEnabled);
    }
    void DeleteOldest() override { emit deleteOldestRequested(); }
    void DeleteSkipped() override { emit deleteSkipped(); }

    QSerialPort *m_port = nullptr;
    QTimer *m_pause = nullptr;
    QTimer *m_reopen = nullptr;
    // The path as the operator gave it: a link such as /dev/serial/by-id/… is followed
    // afresh at every opening, since a replugged device may get another name.
    QString m_devicePath;
    ReceivePipeline m_pipeline;
    qint32 m_baudRate = 9600;
};
