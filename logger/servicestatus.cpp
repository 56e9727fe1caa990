// SPDX-License-Identifier: MIT
#include "servicestatus.h"

#include <linktexts.h>
#include <pirolan/controltext.h>

#include <QStringList>

using namespace LinkTexts;

namespace {

// A server's message can be long; the status line is read at a glance.
constexpr qsizetype kMostTroubleChars = 200;

QString briefly(const QString &text)
{
    QString brief = escapedControls(text.simplified());
    // simplified() folds line ends and runs of whitespace into single spaces. A longer text is cut
    // to 199 characters plus an ellipsis, so it stays at 200 characters.
    if (brief.size() > kMostTroubleChars)
        brief = brief.left(kMostTroubleChars - 1) + QChar(0x2026);
    return brief;
}

QStringList whatIsWrong(const LinkGlance &glance)
{
    using State = LinkController::State;
    // Until the link is Linked, one text says all there is. Idle shows the last link failure if
    // there is one, and Connecting shows the database's trouble if there is one.
    switch (glance.state) {
    case State::Idle:
        return { glance.linkFailure.isEmpty() ? kStatusConnecting
                                              : kStatusNotLinked.arg(briefly(glance.linkFailure)) };
    case State::Stopping:
        return { kStatusStopping };
    case State::Connecting:
        return { glance.databaseTrouble.isEmpty()
                ? kStatusConnecting
                : kStatusDatabaseAway.arg(briefly(glance.databaseTrouble)) };
    case State::Linked:
        break;
    }
    QStringList wrong;
    if (!glance.databaseTrouble.isEmpty())
        wrong << kStatusDatabaseAway.arg(briefly(glance.databaseTrouble));
    // A closed port outranks silence: a meter that is away is not also reported as silent.
    if (!glance.portOpen)
        wrong << kStatusMeterAway;
    else if (glance.stale)
        wrong << kStatusSilent.arg(glance.silentSeconds);
    return wrong;
}

} // namespace

QString serviceStatusText(const LinkGlance &glance)
{
    QStringList parts = whatIsWrong(glance);
    // Nothing wrong reads as linked. The counts of the outbox and of readings stored today always
    // end the line, joined by "; ".
    if (parts.isEmpty())
        parts << kStatusLinked;
    parts << kStatusCounts.arg(glance.backlog).arg(glance.storedToday);
    return parts.join(QStringLiteral("; "));
}

LinkGlance glanceAt(const LinkController &link, const QString &linkFailure)
{
    LinkGlance glance;
    glance.state = link.state();
    glance.portOpen = link.portOpen();
    glance.stale = link.readingsStale();
    glance.silentSeconds = link.silentSeconds();
    glance.databaseTrouble = link.databaseTrouble();
    glance.linkFailure = linkFailure;
    glance.backlog = link.backlog();
    glance.storedToday = link.storedTodayText();
    return glance;
}
