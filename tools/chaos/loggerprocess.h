// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>

// The real pirolan-logger as a child: started, killed with SIGKILL, ended with SIGTERM. Its
// event log (standard error) goes to a file with the run's time in front of every line.
class LoggerProcess : public QObject
{
    Q_OBJECT
public:
    LoggerProcess(QString program, QStringList arguments, const QElapsedTimer &clock,
        const QString &logPath, QObject *parent = nullptr);
    ~LoggerProcess() override;

    void setEnvironment(const QProcessEnvironment &environment);
    void start();
    // kill -9: no chance to store or close anything.
    void kill();
    // SIGTERM: the clean end a service manager asks for.
    void terminate();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Running and not being ended: a process being killed may hold its devices a moment
    // longer, but reads no more.
    bool isAlive() const { return m_process.state() == QProcess::Running && !m_endAsked; }
    int starts() const { return m_starts; }
    // Everything it wrote to standard error so far.
    QByteArray output() const { return m_output; }

signals:
    // It ended; byUs when the harness killed or ended it.
    void ended(bool byUs, int exitCode, QProcess::ExitStatus status);
    // One line of the logger's event log, as it came.
    void lineLogged(const QString &line);

private:
    void readOutput();

    QProcess m_process;
    const QElapsedTimer &m_clock;
    QFile m_log;
    QByteArray m_output;
    QByteArray m_partial;
    bool m_endAsked = false;
    int m_starts = 0;
};
