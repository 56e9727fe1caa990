// SPDX-License-Identifier: MIT
#include "loggerprocess.h"

#include <dirent.h>
#include <unistd.h>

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
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append))
        qWarning("cannot write %s", qPrintable(logPath));
    connect(&m_process, &QProcess::readyReadStandardError, this, &LoggerProcess::readOutput);
    connect(
        &m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            readOutput();
            emit ended(std::exchange(m_endAsked, false), exitCode, status);
        });
}

LoggerProcess::~LoggerProcess()
{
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

bool LoggerProcess::holds(const QString &devicePath) const
{
    // A process being killed may hold its descriptors a moment longer: it reads no more.
    if (m_process.state() != QProcess::Running || m_endAsked || devicePath.isEmpty())
        return false;
    const QByteArray folder = QStringLiteral("/proc/%1/fd").arg(m_process.processId()).toLatin1();
    const QByteArray wanted = QFile::encodeName(devicePath);
    DIR *descriptors = ::opendir(folder.constData());
    if (!descriptors)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        char target[256];
        const QByteArray path = folder + '/' + entry->d_name;
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, n) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

void LoggerProcess::readOutput()
{
    const QByteArray bytes = m_process.readAllStandardError();
    m_output += bytes;
    m_partial += bytes;
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_log.write(QStringLiteral("%1 ").arg(m_clock.elapsed() / 1000.0, 9, 'f', 3).toUtf8()
            + m_partial.left(end + 1));
        m_partial.remove(0, end + 1);
    }
    m_log.flush();
}
