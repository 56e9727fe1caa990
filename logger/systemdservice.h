// SPDX-License-Identifier: MIT
#pragma once

#include "systemdnotifier.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class LinkController;
class QThread;
class ThreadAnswers;

// The logger as a systemd service (Type=notify): says when it is ready, keeps its status line
// current, and feeds the watchdog only while the main loop turns and every thread of the link
// answers. A thread that stops answering stops the feeding, so systemd restarts the service;
// the readings taken are in the outbox. Outside systemd it does nothing.
class SystemdService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStatusIntervalMs = 1000;

    SystemdService(LinkController &link, std::function<void(const QString &)> log,
        QObject *parent = nullptr);
    ~SystemdService() override;

    // The options are read, the state folder is held and the link has started: READY=1.
    void ready();
    // The logger is ending: STOPPING=1.
    void stopping();

private:
    void refreshStatus();
    void feedWatchdog();

    LinkController &m_link;
    std::function<void(const QString &)> m_log;
    SystemdNotifier m_notifier;
    std::shared_ptr<ThreadAnswers> m_answers;
    QTimer m_statusTimer;
    QTimer m_watchdogTimer;
    QString m_statusSent;
    QString m_linkFailure;
    QThread *m_storageThread = nullptr; // the one asked last
    bool m_silenceSaid = false;
};
