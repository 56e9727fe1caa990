// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>

// What a chaos run saw and what the database and the outbox hold at its end, and the
// judgement of it: which readings had to arrive, which did, and what broke a promise.

// A line the meter wrote whole. number is T1, or follows "abc" when the line was refused.
struct SentLine
{
    qint64 number = 0;
    bool refused = false;
    qint64 sentMs = 0;
};

// A stretch of the run: while the logger held the meter's device open, while the outbox's
// disk was full.
struct Span
{
    qint64 fromMs = 0;
    qint64 toMs = std::numeric_limits<qint64>::max();
};

// A row of the table, in the table's time order.
struct TableRow
{
    QString time;
    double value = 0;
};

struct QuarantineRow
{
    QString kind;
    QString t1;
};

struct RunRecord
{
    QList<SentLine> lines; // in the order sent
    QList<Span> portOpen; // in time order
    // The outbox's quarantine is on that disk too: a value refused meanwhile has nowhere to
    // be set aside.
    QList<Span> diskFull;
    // When the logger said its outbox could not be written (the full disk, or I/O errors
    // after a power cut): the same holds as for the full disk.
    QList<Span> outboxUnwritable;
    QList<TableRow> table; // ordered by time
    QList<QuarantineRow> quarantine;
    bool deleteOldest = false;
    qint64 windowRows = 0; // rows of value kWindowValue put in before the run
    qint64 outboxLeft = 0; // statements still in the outbox at the end
};

// Rows of the window, older than any reading.
inline constexpr double kWindowValue = -1;
// A line sent this close to the port's opening or closing may be lost: the reader was not
// reading yet or any more, and the first line after an opening is dropped.
inline constexpr qint64 kMarginMs = 1000;

struct Verdict
{
    qint64 sent = 0;
    qint64 counted = 0;
    qint64 apart = 0;
    qint64 stored = 0; // readings in the table, each once
    qint64 storedApart = 0; // of them, lines sent apart
    qint64 lostCounted = 0;
    qint64 lostApart = 0;
    qint64 twice = 0; // readings in the table more than once
    qint64 refusedSent = 0;
    qint64 refusedCounted = 0;
    qint64 refusedWhileFull = 0; // counted, but sent while the disk was full
    qint64 quarantined = 0; // refused values set aside
    qint64 quarantinedOther = 0; // anything else set aside
    // Rows the table must hold with Delete Cir (-1 without): fewer by as many as there are
    // refused values that were deleted for without being set aside, on a full disk.
    qint64 windowExpected = -1;
    qint64 windowSlack = 0;
    // Rows the window may keep beyond it: a crash while the outbox's disk was full loses what
    // only memory held, the delete of a store kept on disk among it.
    qint64 windowCrashSlack = 0;
    qint64 rowsFound = 0;
    QStringList violations;
};

Verdict verify(const RunRecord &record);

// "3-7, 12": numbers in ascending order as runs.
QString numberRanges(QList<qint64> numbers, int most = 12);
