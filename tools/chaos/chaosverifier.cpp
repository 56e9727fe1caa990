// SPDX-License-Identifier: MIT
#include "chaosverifier.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Whether the line had to arrive: sent while the logger held the port, away from the
// opening and the closing by the margin, and not the first line after the opening.
QList<bool> countedLines(const RunRecord &record)
{
    // Every line starts uncounted, so a line sent outside every port-open span is never counted;
    // each span scans all lines.
    QList<bool> counted(record.lines.size(), false);
    for (const Span &span : record.portOpen) {
        bool first = true;
        for (qsizetype i = 0; i < record.lines.size(); ++i) {
            const qint64 at = record.lines[i].sentMs;
            // Spans are half-open, [fromMs, toMs): a line sent exactly at toMs falls outside that
            // span.
            if (at < span.fromMs || at >= span.toMs)
                continue;
            // With a span 5000 to 20000 and the 1000 ms margin, lines sent from 6001 to 18999
            // count, and the span's first line never does; a span still open has no closing
            // margin.
            if (!first && at > span.fromMs + kMarginMs
                && (span.toMs == std::numeric_limits<qint64>::max() || at < span.toMs - kMarginMs))
                counted[i] = true;
            // Cleared by whichever line comes first in the span, even one inside the opening
            // margin, so only that one line is excused as the dropped first line.
            first = false;
        }
    }
    return counted;
}

bool nearAny(const QList<Span> &spans, qint64 at)
{
    // True when at lies strictly inside some span widened by the margin at both ends: a span 10000
    // to 15000 covers 9001 to 15999, and an open-ended span has no upper bound.
    return std::any_of(spans.cbegin(), spans.cend(), [at](const Span &span) {
        return at > span.fromMs - kMarginMs
            && (span.toMs == std::numeric_limits<qint64>::max() || at < span.toMs + kMarginMs);
    });
}

// The number of a reading row; none for a value no line carried.
std::optional<qint64> lineNumber(double value)
{
    // Only whole positive values below 1e15 name a line: 42.0 gives 42, while 42.5, 0 and the
    // window's -1 give none.
    if (value >= 1 && value < 1e15 && std::floor(value) == value)
        return qint64(value);
    return std::nullopt;
}

// "22-57 (sent 1.10-2.85 s)": the lost readings with when they were sent, to set beside the
// run's log of faults.
QString rangesWithTimes(QList<qint64> numbers, const QHash<qint64, qsizetype> &lineOf,
    const QList<SentLine> &lines, int most = 8)
{
    // The callers pass keys of lineOf (readingLine or refusedLine), so each number finds its line
    // and send time.
    std::sort(numbers.begin(), numbers.end());
    const auto seconds = [&](qint64 number) {
        return QString::number(lines[lineOf.value(number)].sentMs / 1000.0, 'f', 2);
    };
    QStringList parts;
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype j = i;
        // Consecutive numbers join one run: 3, 4, 5, 9 gives "3-5 (sent …)" and "9 (sent …)".
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        // Checked before adding, so at most `most` runs are shown, followed by a single "…" when
        // more remain.
        if (parts.size() == most) {
            parts << QStringLiteral("…");
            break;
        }
        parts << (i == j ? QStringLiteral("%1 (sent %2 s)").arg(numbers[i]).arg(seconds(numbers[i]))
                         : QStringLiteral("%1-%2 (sent %3-%4 s)")
                               .arg(numbers[i])
                               .arg(numbers[j])
                               .arg(seconds(numbers[i]), seconds(numbers[j])));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

// The same grouping without send times; a repeated number breaks a run, so 3, 3, 4 gives "3, 3-4".
QString numberRanges(QList<qint64> numbers, int most)
{
    std::sort(numbers.begin(), numbers.end());
    QStringList parts;
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (parts.size() == most) {
            parts << QStringLiteral("…");
            break;
        }
        parts << (i == j ? QString::number(numbers[i])
                         : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

Verdict verify(const RunRecord &record)
{
    Verdict v;
    // Indexed like record.lines: counted[i] tells whether line i had to arrive.
    const QList<bool> counted = countedLines(record);
    // Where the outbox could not be written, a refused value had nowhere to be set aside but
    // memory, and a kill took what memory held.
    const QList<Span> unwritable = record.diskFull + record.outboxUnwritable;
    // A number sent twice keeps the index of its later line, since insert replaces.
    QHash<qint64, qsizetype> readingLine; // number -> index in lines
    QHash<qint64, qsizetype> refusedLine;
    for (qsizetype i = 0; i < record.lines.size(); ++i) {
        const SentLine &line = record.lines[i];
        (line.refused ? refusedLine : readingLine).insert(line.number, i);
        ++v.sent;
        // Each line adds to exactly one of counted and apart.
        ++(counted[i] ? v.counted : v.apart);
        if (line.refused) {
            ++v.refusedSent;
            v.refusedCounted += counted[i];
        }
    }

    // The table: each reading once, in the order sent, nothing that was not sent whole.
    QHash<qint64, int> timesStored;
    QList<qint64> foreign;
    qint64 windowLeft = 0;
    qint64 previous = 0;
    QString previousTime;
    QList<qint64> outOfOrder;
    bool sharedTime = false;
    for (const TableRow &row : record.table) {
        // Window rows are only tallied for the message; they are neither readings nor foreign.
        if (row.value == kWindowValue) {
            ++windowLeft;
            continue;
        }
        const std::optional<qint64> number = lineNumber(row.value);
        // A refused line's number appearing in the table is also foreign, as readingLine holds
        // only accepted lines; a fractional value is shown rounded, 12.6 as 13.
        if (!number || !readingLine.contains(*number)) {
            foreign << (number ? *number : qint64(std::llround(row.value)));
            continue;
        }
        // Only a reading's first row is checked for order and time; later copies are only counted
        // and reported as twice.
        if (++timesStored[*number] > 1)
            continue;
        // previous starts at 0 and numbers are at least 1, so the first reading is never out of
        // order.
        if (*number <= previous)
            outOfOrder << *number;
        if (!previousTime.isNull() && row.time == previousTime)
            sharedTime = true;
        previous = *number;
        // previous follows every first row, so with rows 1, 2, 5, 3, 4 only 3 is flagged: 3
        // follows 5, but 4 follows 3.
        previousTime = row.time;
    }
    // All rows, including the window, foreign rows and repeated readings.
    v.rowsFound = record.table.size();
    QList<qint64> twice;
    for (auto it = timesStored.cbegin(); it != timesStored.cend(); ++it) {
        ++v.stored;
        // Readings that arrived though they were not required to.
        v.storedApart += !counted[readingLine.value(it.key())];
        if (it.value() > 1)
            twice << it.key();
    }
    v.twice = twice.size();

    QList<qint64> lostCounted;
    for (auto it = readingLine.cbegin(); it != readingLine.cend(); ++it) {
        if (timesStored.contains(it.key()))
            continue;
        // Only readings that had to arrive and are missing become a violation; the others are just
        // tallied.
        if (counted[it.value()])
            lostCounted << it.key();
        else
            ++v.lostApart;
    }
    v.lostCounted = lostCounted.size();

    // The quarantine: every refused value that had to arrive, and nothing else.
    static const QRegularExpression refusedText(QStringLiteral("^abc(\\d+)$"));
    QSet<qint64> quarantined;
    QStringList other;
    QList<qint64> quarantinedTwice;
    for (const QuarantineRow &row : record.quarantine) {
        const QRegularExpressionMatch match = refusedText.match(row.t1);
        // A text not of the form "abc" followed by digits yields -1.
        const qint64 number = match.hasMatch() ? match.captured(1).toLongLong() : -1;
        if (row.kind != QLatin1String("store") || !refusedLine.contains(number)) {
            other << QStringLiteral("%1 «%2»").arg(row.kind, row.t1);
            continue;
        }
        // Each extra copy adds the number again, so a value set aside three times is listed twice.
        if (quarantined.contains(number))
            quarantinedTwice << number;
        quarantined.insert(number);
    }
    v.quarantined = quarantined.size();
    v.quarantinedOther = other.size();
    QList<qint64> refusedMissing;
    for (auto it = refusedLine.cbegin(); it != refusedLine.cend(); ++it) {
        // Uses the widened spans: with the disk full from 10000 to 15000, a refusal sent at 9500
        // counts as sent while full.
        const bool whileFull = nearAny(unwritable, record.lines[it.value()].sentMs);
        // Counted or not, each such refusal that is not in quarantine may leave the window one row
        // short.
        if (whileFull && !quarantined.contains(it.key()))
            ++v.windowSlack;
        if (!counted[it.value()])
            continue;
        // A counted refusal near an unwritable span is tallied rather than required to be in
        // quarantine.
        if (whileFull)
            ++v.refusedWhileFull;
        else if (!quarantined.contains(it.key()))
            refusedMissing << it.key();
    }

    if (!lostCounted.isEmpty())
        v.violations << QStringLiteral("%1 readings that had to arrive are not in the table: %2")
                            .arg(lostCounted.size())
                            .arg(rangesWithTimes(lostCounted, readingLine, record.lines));
    if (!twice.isEmpty())
        v.violations << QStringLiteral("%1 readings are in the table more than once: %2")
                            .arg(twice.size())
                            .arg(numberRanges(twice));
    if (!outOfOrder.isEmpty())
        v.violations << QStringLiteral("the times are not in the order of the numbers at: %1")
                            .arg(numberRanges(outOfOrder));
    if (sharedTime)
        v.violations << QStringLiteral("two readings share a time");
    if (!foreign.isEmpty())
        v.violations << QStringLiteral("%1 rows hold a value no whole line carried: %2")
                            .arg(foreign.size())
                            .arg(numberRanges(foreign));
    if (!refusedMissing.isEmpty())
        v.violations << QStringLiteral(
            "refused values that had to arrive are not in quarantine: %1")
                            .arg(rangesWithTimes(refusedMissing, refusedLine, record.lines));
    if (!quarantinedTwice.isEmpty())
        v.violations << QStringLiteral("refused values set aside more than once: %1")
                            .arg(numberRanges(quarantinedTwice));
    if (!other.isEmpty())
        v.violations << QStringLiteral("set aside though not refused: %1")
                            .arg(other.mid(0, 12).join(QStringLiteral("; ")));
    // Any nonzero count, negative included, is a violation.
    if (record.outboxLeft != 0)
        v.violations << QStringLiteral("%1 statements still in the outbox at the end")
                            .arg(record.outboxLeft);
    if (record.deleteOldest) {
        // Every reading read adds a row and deletes one; a refused one only deletes.
        v.windowExpected = record.windowRows - v.quarantined;
        // The port closes when the logger is killed: a kill during a full disk ends a span.
        for (const Span &open : record.portOpen) {
            // Each port closing near an unwritable span allows the table one extra row.
            if (open.toMs != std::numeric_limits<qint64>::max()
                && nearAny(unwritable, open.toMs))
                ++v.windowCrashSlack;
        }
        // Accepted range is expected minus windowSlack to expected plus windowCrashSlack: 970, 2
        // and 1 accept 968 to 971 and the message says "968 to 971"; with both slacks zero it
        // names 970 alone.
        if (v.rowsFound > v.windowExpected + v.windowCrashSlack
            || v.rowsFound < v.windowExpected - v.windowSlack)
            v.violations << QStringLiteral("with Delete Cir the table holds %1 rows, not %2 (%3 "
                                           "rows of the window left)")
                                .arg(v.rowsFound)
                                .arg(v.windowSlack + v.windowCrashSlack == 0
                                        ? QString::number(v.windowExpected)
                                        : QStringLiteral("%1 to %2")
                                              .arg(v.windowExpected - v.windowSlack)
                                              .arg(v.windowExpected + v.windowCrashSlack))
                                .arg(windowLeft);
    }
    return v;
}
