// SPDX-License-Identifier: MIT
#pragma once

#include "hoursummary.h"

#include <eventlogfile.h>
#include <linkcontroller.h>
#include <linkoptions.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

// Pirolan without a window: links the port to the database as the options say and keeps the
// link up for as long as it runs. A database or a meter that is not there yet is waited for,
// readings kept in the outbox meanwhile. Every event-log line goes to standard error and to
// events.log in the state folder.
class HeadlessLogger : public QObject
{
    Q_OBJECT
public:
    // A link whose connect fails for another reason (the outbox cannot be opened and the
    // database is not there) is tried again after this pause.
    static constexpr int kRetryPauseMs = 10000;

    // Every summaryPeriodMs, a line with the readings stored in it and the outbox count.
    explicit HeadlessLogger(LinkOptions options, QObject *parent = nullptr,
        qint64 summaryPeriodMs = HourSummary::kHourMs);
    ~HeadlessLogger() override;

    void start();
    // One event-log line of the logger's own: the date-time text of now and the suffix.
    void log(const QString &suffix);
    // Ends the link: the line in hand is stored or kept in the outbox; finished() follows.
    void stop();

    LinkController &link() { return *m_link; }
    // The summary line now (SIGUSR1).
    void tellSummary() { m_summary->tell(); }

signals:
    void finished();

private:
    void connectLink();
    void write(const QString &line, std::optional<JournalPriority> priority = {});
    void onStateChanged(LinkController::State state);

    LinkOptions m_options;
    std::unique_ptr<LinkController> m_link;
    std::unique_ptr<EventLogFile> m_eventLog;
    QTimer m_retry;
    std::unique_ptr<HourSummary> m_summary;
    bool m_stopping = false;
};
