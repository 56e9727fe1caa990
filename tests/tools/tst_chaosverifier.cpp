// SPDX-License-Identifier: MIT
// The chaos run's judgement: which lines had to arrive, and what breaks a promise.
#include <chaosverifier.h>

#include <QTest>

#include <functional>

using RecordEdit = std::function<void(RunRecord &)>;
// Registers the edit function as a metatype so that QTest can carry it in a data column.
Q_DECLARE_METATYPE(RecordEdit)

namespace {

// Lines sent in the run; 40 lines plus the 60 older rows fill the 100-row window exactly.
constexpr qint64 kLines = 40;
constexpr qint64 kWindow = 100;

// Line k sent at k × 100 ms while the port was open from the start, every reading stored
// once in order, each having deleted a row of the window.
RunRecord wellDone()
{
    RunRecord record;
    // One open span from 0 to the largest time, so no line falls near an opening or a close except
    // those at the start.
    record.portOpen = { { 0, std::numeric_limits<qint64>::max() } };
    record.deleteOldest = true;
    record.windowRows = kWindow;
    // 100 − 40 = 60 rows dated 2000, so they sort before every row of the run.
    for (qint64 i = 0; i < kWindow - kLines; ++i)
        record.table.append({ QStringLiteral("2000-01-01 00:00:%1").arg(i, 2, 10, QLatin1Char('0')),
            kWindowValue });
    for (qint64 k = 1; k <= kLines; ++k) {
        record.lines.append({ k, false, k * 100 });
        record.table.append(
            { QStringLiteral("2026-12-12 10:00:%1").arg(k, 2, 10, QLatin1Char('0')), double(k) });
    }
    return record;
}

// Index of the first row whose value equals the line's number, or -1 when no row holds it.
qsizetype rowOf(const RunRecord &record, qint64 number)
{
    for (qsizetype i = 0; i < record.table.size(); ++i) {
        if (record.table[i].value == double(number))
            return i;
    }
    return -1;
}

// The line never reached the logger: neither its row nor its delete.
void neverRead(RunRecord &record, qint64 number)
{
    // The line's delete never ran, so an old window row stays; prepending one keeps the table at
    // 100 rows.
    record.table.removeAt(rowOf(record, number));
    record.table.prepend({ QStringLiteral("2000-01-01 00:00:00"), kWindowValue });
}

// The line was refused: no row, but its delete ran.
void refused(RunRecord &record, qint64 number)
{
    record.lines[number - 1].refused = true;
    // No row is prepended: the delete ran without its insert, leaving the table one row short.
    record.table.removeAt(rowOf(record, number));
}

} // namespace

class tst_ChaosVerifier : public QObject
{
    Q_OBJECT
private slots:
    void judgement_data();
    void judgement();
    void rangesAreShort();
};

void tst_ChaosVerifier::judgement_data()
{
    QTest::addColumn<RecordEdit>("edit");
    // Empty: no violation at all; otherwise a text one of them holds.
    QTest::addColumn<QString>("violation");

    QTest::newRow("every reading once, in order") << RecordEdit([](RunRecord &) {}) << QString();
    QTest::newRow("a reading that had to arrive is lost") << RecordEdit(
        [](RunRecord &r) { neverRead(r, 20); }) << "not in the table: 20 (sent 2.00 s)";
    QTest::newRow("lost within a second of the opening")
        << RecordEdit([](RunRecord &r) { neverRead(r, 9); }) << QString();
    QTest::newRow("lost within a second of a kill, and while the logger was down") << RecordEdit(
        [](RunRecord &r) {
            r.portOpen = { { 0, 2550 } };
            for (qint64 k = 16; k <= kLines; ++k)
                neverRead(r, k);
        }) << QString();
    QTest::newRow("the first line after an opening may be dropped") << RecordEdit([](RunRecord &r) {
        r.lines.remove(0, 14); // the first comes at 1.5 s
        for (qint64 k = 1; k <= 14; ++k)
            neverRead(r, k);
        neverRead(r, 15);
    }) << QString();
    QTest::newRow("the second line after an opening may not") << RecordEdit([](RunRecord &r) {
        r.lines.remove(0, 14);
        for (qint64 k = 1; k <= 14; ++k)
            neverRead(r, k);
        neverRead(r, 16);
    }) << "not in the table: 16 (sent 1.60 s)";
    QTest::newRow("a reading twice") << RecordEdit([](RunRecord &r) {
        // Dropping one old row keeps the count at 100 while row 10 is doubled.
        r.table.removeFirst();
        r.table.insert(rowOf(r, 10), r.table[rowOf(r, 10)]);
    }) << "more than once: 10";
    QTest::newRow("times not in the order of the numbers") << RecordEdit([](RunRecord &r) {
        std::swap(r.table[rowOf(r, 10)].value, r.table[rowOf(r, 11)].value);
    }) << "not in the order of the numbers at: 10";
    QTest::newRow("two readings share a time")
        << RecordEdit([](RunRecord &r) { r.table[rowOf(r, 11)].time = r.table[rowOf(r, 10)].time; })
        << "share a time";
    QTest::newRow("a fragment of a line stored")
        << RecordEdit([](RunRecord &r) { r.table[rowOf(r, 10)].value = 0; })
        << "no whole line carried: 0";
    QTest::newRow("a refused value set aside") << RecordEdit([](RunRecord &r) {
        refused(r, 20);
        r.quarantine = { { "store", "abc20" } };
    }) << QString();
    QTest::newRow("a refused value not set aside") << RecordEdit(
        [](RunRecord &r) { refused(r, 20); }) << "not in quarantine: 20 (sent 2.00 s)";
    QTest::newRow("a refused value on a full disk has nowhere to be set aside") << RecordEdit(
        [](RunRecord &r) {
            refused(r, 20);
            r.diskFull = { { 1800, 2200 } };
        }) << QString();
    QTest::newRow("a refused value while the logger said its outbox could not be written")
        << RecordEdit([](RunRecord &r) {
               refused(r, 20);
               r.outboxUnwritable = { { 1800, 2200 } };
           })
        << QString();
    QTest::newRow("a refused value set aside twice") << RecordEdit([](RunRecord &r) {
        refused(r, 20);
        r.quarantine = { { "store", "abc20" }, { "store", "abc20" } };
    }) << "more than once: 20";
    QTest::newRow("a good reading set aside") << RecordEdit([](RunRecord &r) {
        neverRead(r, 12);
        r.quarantine = { { "store", "12" } };
    }) << "set aside though not refused: store «12»";
    QTest::newRow("the window a row larger after a crash")
        << RecordEdit([](RunRecord &r) { r.table.prepend(r.table.first()); })
        << "holds 101 rows, not 100";
    QTest::newRow("a row larger after a kill while the outbox's disk was full") << RecordEdit(
        [](RunRecord &r) {
            r.table.prepend(r.table.first());
            // The port closes at 5000 ms, inside the full-disk span from 4000 to 6000 ms, so the
            // extra row is excused.
            r.portOpen.last().toMs = 5000;
            r.diskFull = { { 4000, 6000 } };
        }) << QString();
    QTest::newRow("a row larger after a kill while the logger's outbox could not be written")
        << RecordEdit([](RunRecord &r) {
               r.table.prepend(r.table.first());
               r.portOpen.last().toMs = 5000;
               r.outboxUnwritable = { { 4000, 5000 } };
           })
        << QString();
    QTest::newRow("the window a row smaller: a delete sent twice")
        << RecordEdit([](RunRecord &r) { r.table.removeFirst(); }) << "holds 99 rows, not 100";
    QTest::newRow("without Delete Cir the rows are not counted") << RecordEdit([](RunRecord &r) {
        // Without deleting, the row count is not judged, so 90 rows pass.
        r.deleteOldest = false;
        r.table.remove(0, 10);
    }) << QString();
    QTest::newRow("statements left in the outbox")
        << RecordEdit([](RunRecord &r) { r.outboxLeft = 2; }) << "2 statements still in the outbox";
}

void tst_ChaosVerifier::judgement()
{
    QFETCH(RecordEdit, edit);
    QFETCH(QString, violation);

    // Each row edits a fresh copy, so no edit carries over into another row.
    RunRecord record = wellDone();
    edit(record);
    const Verdict verdict = verify(record);
    if (violation.isEmpty()) {
        QVERIFY2(verdict.violations.isEmpty(), qPrintable(verdict.violations.join("; ")));
        // With no violations, every line sent is accounted for either as counted or as set apart.
        QCOMPARE(verdict.sent, verdict.counted + verdict.apart);
        QCOMPARE(verdict.lostCounted, 0);
    } else {
        // The expected text only needs to appear among the joined violations, so other violations
        // may appear alongside it.
        QVERIFY2(verdict.violations.join("; ").contains(violation),
            qPrintable(verdict.violations.join("; ")));
    }
}

void tst_ChaosVerifier::rangesAreShort()
{
    // Numbers are sorted and runs are folded: 3, 4, 5 become 3-5; 7, 8, 9 become 7-9; 12 stands
    // alone.
    QCOMPARE(numberRanges({ 7, 3, 4, 5, 12, 9, 8 }), QStringLiteral("3-5, 7-9, 12"));
    // The second argument keeps two items and marks the rest with an ellipsis.
    QCOMPARE(numberRanges({ 1, 3, 5, 7 }, 2), QStringLiteral("1, 3, …"));
}

QTEST_GUILESS_MAIN(tst_ChaosVerifier)
#include "tst_chaosverifier.moc"
