// SPDX-License-Identifier: MIT
#include "headlesslogger.h"

#include <datetimetext.h>
#include <linktexts.h>

#include <pirolan/controltext.h>

#include <cstdio>

HeadlessLogger::HeadlessLogger(LinkOptions options, QObject *parent, qint64 summaryPeriodMs)
    : QObject(parent)
    , m_options(std::move(options))
    , m_link(std::make_unique<LinkController>())
{
    m_summary = std::make_unique<HourSummary>(
        *m_link, [this](const QString &suffix) { log(suffix); }, summaryPeriodMs);
    if (m_options.stateDirectory) {
        m_eventLog = std::make_unique<EventLogFile>(
            *m_options.stateDirectory + QStringLiteral("/events.log"));
        m_eventLog->echoToStandardError();
    }
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryPauseMs);
    connect(&m_retry, &QTimer::timeout, this, &HeadlessLogger::connectLink);
    const auto writeLine = [this](const QString &line) { write(line); };
    connect(m_link.get(), &LinkController::logLine, this, writeLine);
    connect(m_link.get(), &LinkController::failureNotice, this, writeLine);
    // The link logs why it failed (" : Связь не установлена: …"); the logger tries again.
    connect(m_link.get(), &LinkController::connectFailed, this, [this] {
        if (!m_stopping)
            m_retry.start();
    });
    // A command that failed (a rate the port refused) is logged by the link itself.
    connect(m_link.get(), &LinkController::stateChanged, this, &HeadlessLogger::onStateChanged);
}

// The link ends with its threads: the line in hand and everything queued are committed.
HeadlessLogger::~HeadlessLogger() = default;

void HeadlessLogger::start()
{
    if (m_options.stateDirectory)
        m_link->setStateDirectory(*m_options.stateDirectory, m_options.outboxLimitBytes);
    m_link->setBaudRate(m_options.baudRate.value_or(9600));
    m_link->setSaveEnabled(m_options.save);
    m_link->setDeleteEnabled(m_options.deleteOldest);
    connectLink();
}

void HeadlessLogger::connectLink()
{
    m_link->connectLink(m_options.loginInput(), m_options.ports.value(0), true);
}

void HeadlessLogger::stop()
{
    m_stopping = true;
    m_retry.stop();
    if (m_link->state() == LinkController::State::Idle)
        emit finished();
    else
        m_link->stop();
}

void HeadlessLogger::onStateChanged(LinkController::State state)
{
    if (state == LinkController::State::Idle && m_stopping)
        emit finished();
}

void HeadlessLogger::log(const QString &suffix)
{
    // A folder named on the command line may hold anything, a terminal's escapes included.
    write(logLineText(escapedControls(suffix)));
}

void HeadlessLogger::write(const QString &line, std::optional<JournalPriority> priority)
{
    if (m_eventLog) {
        m_eventLog->append(line, priority);
        return;
    }
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
