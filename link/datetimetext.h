// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Under the C or POSIX locale (a service, a container) both are ISO 8601 instead:
// 2026-12-12 and 15:18:21.
// The user's short date format.
QString shortDateText(QDate date, const QLocale &locale = QLocale::system());
// The user's long time format without the time-zone name (hours, minutes, seconds).
QString longTimeText(QTime time, const QLocale &locale = QLocale::system());
// Short date, a space, long time; just the date when hour, minute and second are all zero.
// Used for the event log, the message boxes and the status clock.
QString dateTimeText(const QDateTime &moment, const QLocale &locale = QLocale::system());

// An event-log line: the date-time text of now immediately followed by the suffix, which
// starts with " : ".
QString logLineText(const QString &suffix);
// "[ date-time] : kind - message", the text of a box reporting a failed connection.
QString failureText(const QString &kind, const QString &message);
