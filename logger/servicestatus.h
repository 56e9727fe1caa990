// SPDX-License-Identifier: MIT
#pragma once

#include <linkcontroller.h>

#include <QString>

// What an administrator needs of the link at a glance.
struct LinkGlance
{
    LinkController::State state = LinkController::State::Idle;
    bool portOpen = false;
    bool stale = false;
    qint64 silentSeconds = 0;
    // Why the database is away (kind - message); empty while it answers.
    QString databaseTrouble;
    // Why the last link failed, while the logger waits to try again.
    QString linkFailure;
    qint64 backlog = 0;
    QString storedToday = QStringLiteral("0");
};

// The link as one line: what is wrong, or "Связь ОК", then the outbox count and the readings
// stored today. Control characters (a server's words) are escaped: the line is one field of
// a protocol whose fields end at a line end.
QString serviceStatusText(const LinkGlance &glance);

LinkGlance glanceAt(const LinkController &link, const QString &linkFailure);
