// SPDX-License-Identifier: MIT
#include "systemdservice.h"

#include "servicestatus.h"

#include <linkcontroller.h>
#include <linktexts.h>
#include <threadanswers.h>

SystemdService::SystemdService(
    LinkController &link, std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_log(std::move(log))
    , m_answers(std::make_shared<ThreadAnswers>())
{
    // Outside systemd nothing is connected and no timer starts, so ready() and refreshStatus() do
    // nothing more.
    if (!m_notifier.enabled())
        return;
    connect(&link, &LinkController::connectFailed, this,
        [this](const QString &, const QString &text) {
            // The failure text is kept only while the link is Idle. Any other state clears it, so
            // the status shows it only while the link waits to retry.
            m_linkFailure = text;
            refreshStatus();
        });
    connect(&link, &LinkController::stateChanged, this, [this](LinkController::State state) {
        if (state != LinkController::State::Idle)
            m_linkFailure.clear();
        refreshStatus();
    });
    for (const auto change : { &LinkController::portOpenChanged,
             &LinkController::stalenessChanged })
        connect(&link, change, this, &SystemdService::refreshStatus);
    connect(&link, &LinkController::failureNotice, this, &SystemdService::refreshStatus);
    // The once-a-second refresh catches changes that no signal reports, such as the count of
    // seconds of silence growing.
    m_statusTimer.setInterval(kStatusIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &SystemdService::refreshStatus);
    if (const auto intervalMs = m_notifier.watchdogIntervalMs()) {
        // The watchdog is fed every half interval. For 20,000 ms that is every 10,000 ms, so one
        // late tick still falls inside the interval.
        m_watchdogTimer.setInterval(int(std::max<qint64>(1, *intervalMs / 2)));
        connect(&m_watchdogTimer, &QTimer::timeout, this, &SystemdService::feedWatchdog);
    }
}

SystemdService::~SystemdService() = default;

void SystemdService::ready()
{
    if (!m_notifier.enabled())
        return;
    m_statusSent = serviceStatusText(glanceAt(m_link, m_linkFailure));
    m_notifier.notify("READY=1\nSTATUS=" + m_statusSent.toUtf8());
    m_statusTimer.start();
    // The storage thread is remembered and the threads are asked a first time, so the first feed
    // has answers to check.
    if (m_notifier.watchdogIntervalMs()) {
        m_storageThread = &m_link.storageThread();
        m_link.askThreads(m_answers);
        m_watchdogTimer.start();
    }
}

void SystemdService::stopping()
{
    // Needs no enabled check, since notify() sends nothing without a socket.
    m_notifier.notify("STOPPING=1");
}

void SystemdService::refreshStatus()
{
    if (!m_statusTimer.isActive())
        return; // before READY=1, which carries the first status
    const QString status = serviceStatusText(glanceAt(m_link, m_linkFailure));
    // Only a changed line is sent.
    if (status == m_statusSent)
        return;
    m_statusSent = status;
    m_notifier.notify("STATUS=" + status.toUtf8());
}

// Every half interval, from the main loop: fed when each thread got to the last question
// within the interval, then asked again.
void SystemdService::feedWatchdog()
{
    const qint64 intervalMs = *m_notifier.watchdogIntervalMs();
    // A storage thread that took over from one stuck in a driver has just started: what the
    // stuck one left unanswered is not held against it.
    if (&m_link.storageThread() != m_storageThread) {
        m_storageThread = &m_link.storageThread();
        m_answers->answer(ThreadAnswers::Storage);
    }
    const qint64 now = ThreadAnswers::nowMs();
    bool allAnswered = true;
    // The first thread silent beyond the interval withholds WATCHDOG=1. With a 20,000 ms interval,
    // a thread that last answered 25,000 ms ago stops the feed and is logged as silent for 25 s.
    // The log line is written once per spell of silence, until every thread answers again.
    for (int t = 0; t < ThreadAnswers::kThreads; ++t) {
        const auto thread = ThreadAnswers::Thread(t);
        const qint64 silentMs = now - m_answers->answeredAtMs(thread);
        if (silentMs <= intervalMs)
            continue;
        allAnswered = false;
        if (!m_silenceSaid)
            m_log(LinkTexts::threadSilent(ThreadAnswers::name(thread), silentMs / 1000));
        m_silenceSaid = true;
        break;
    }
    if (allAnswered) {
        m_silenceSaid = false;
        m_notifier.notify("WATCHDOG=1");
    }
    // The threads are asked again whether or not this tick fed the watchdog.
    m_link.askThreads(m_answers);
}
