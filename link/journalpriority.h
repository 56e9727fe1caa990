// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// How much an event-log line matters to whoever reads the journal: the syslog levels
// journalctl -p filters by (err, warning, info).
enum class JournalPriority { Failure = 3, Warning = 4, Info = 6 };

// The weight of an event-log line (or of its suffix alone), found by which of the system's
// texts it is (LinkTexts::kJournalPriorities); a text not listed there is information.
JournalPriority journalPriority(const QString &line);

// The line as the journal takes it on standard error: the priority prefix ("<3>") and the
// text without the line's date-time, since the journal stamps every line itself.
QByteArray journalLine(const QString &line, JournalPriority priority);
// Text that is no event-log line (why the program cannot start), as the journal takes it.
QByteArray journalText(const QString &text, JournalPriority priority);

// Whether standard error is the journal's stream: systemd names it in JOURNAL_STREAM
// ("device:inode"), and a child that inherited the variable but writes elsewhere is not.
bool standardErrorIsJournal();
