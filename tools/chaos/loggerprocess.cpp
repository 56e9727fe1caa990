// SPDX-License-Identifier: MIT
#include "loggerprocess.h"

// The clock is held by reference, so the caller's timer must outlive this object. Standard output
// is thrown away and only standard error is read.
LoggerProcess::LoggerProcess(QString program, QStringList arguments, const QElapsedTimer &clock,
    const QString &logPath, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_log(logPath)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Append keeps what an existing file already holds. If it cannot be opened, later writes go
    // nowhere and the run goes on with only this warning.
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append))
        qWarning("cannot write %s", qPrintable(logPath));
    connect(&m_process, &QProcess::readyReadStandardError, this, &LoggerProcess::readOutput);
    connect(
        &m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            // Reads the last output before ended is emitted, so every lineLogged of a run comes
            // before its ended.
            readOutput();
            // The exchange reports whether the harness asked for this end and clears the flag. A
            // later crash is then not counted as byUs.
            emit ended(std::exchange(m_endAsked, false), exitCode, status);
        });
}

LoggerProcess::~LoggerProcess()
{
    // Disconnected first, so killing here emits neither ended nor lineLogged from an object being
    // destroyed.
    m_process.disconnect(this);
    m_process.kill();
    m_process.waitForFinished(5000);
}

void LoggerProcess::setEnvironment(const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
}

void LoggerProcess::start()
{
    ++m_starts;
    m_endAsked = false;
    m_log.write(
        QStringLiteral("%1 ## started\n").arg(m_clock.elapsed() / 1000.0, 9, 'f', 3).toUtf8());
    m_process.start();
}

void LoggerProcess::kill()
{
    if (!isRunning())
        return;
    // Set before the kill, so the finished handler reports byUs.
    m_endAsked = true;
    m_log.write(
        QStringLiteral("%1 ## kill -9\n").arg(m_clock.elapsed() / 1000.0, 9, 'f', 3).toUtf8());
    m_process.kill();
}

void LoggerProcess::terminate()
{
    if (!isRunning())
        return;
    m_endAsked = true;
    m_log.write(
        QStringLiteral("%1 ## SIGTERM\n").arg(m_clock.elapsed() / 1000.0, 9, 'f', 3).toUtf8());
    m_process.terminate();
}

void LoggerProcess::readOutput()
{
    // m_partial keeps the bytes after the last newline. For "a\nb", "a\n" is logged with its time
    // and "b" waits for more. m_output keeps everything unsplit.
    const QByteArray bytes = m_process.readAllStandardError();
    m_output += bytes;
    m_partial += bytes;
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_log.write(QStringLiteral("%1 ").arg(m_clock.elapsed() / 1000.0, 9, 'f', 3).toUtf8()
            + m_partial.left(end + 1));
        const QString line = QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
        emit lineLogged(line);
    }
    m_log.flush();
}
