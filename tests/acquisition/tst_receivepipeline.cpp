// SPDX-License-Identifier: MIT
#include <pipelinesteps.h>
#include <readingclock.h>
#include <readingsview.h>
#include <receivepipeline.h>

#include <QTest>
#include <QTimeZone>

namespace {

const QString kOverflow = QStringLiteral("log : Переполнение буфера приёма!");
const QString kReadFailure = QStringLiteral("failure : Ошибка BComPort1RxChar!!!");

// Writes every step of the pipeline into one journal, so order is checked too.
class Journal : public ReadingsView, public PipelineSteps
{
public:
    void showValues(const QStringList &values) override { entries << "show " + values.join('|'); }
    void LogLine(const QString &suffix) override { entries << "log" + suffix; }
    void ShowFailure(const QString &suffix) override { entries << "failure" + suffix; }
    void SaveSQL(const QDateTime &moment, const QString &t1) override
    {
        entries << "save " + t1;
        moments << moment;
    }
    void DeleteOldest() override { entries << "delete"; }

    QStringList entries;
    QList<QDateTime> moments;
};

// A fixed moment, so stamps can be checked to the millisecond.
const QDateTime kNow = QDateTime(QDate(2024, 3, 1), QTime(12, 0));

// One step, as the reader's timer runs it; its pause goes into the journal.
void stepOnce(ReceivePipeline &pipeline, Journal &journal)
{
    if (const std::optional<int> pause = pipeline.step())
        journal.entries << QStringLiteral("pause %1").arg(*pause);
    else
        journal.entries << QStringLiteral("idle");
}

// Steps until the pipeline has nothing to do, as the reader does.
void drive(ReceivePipeline &pipeline, Journal &journal)
{
    for (int guard = 0; guard < 1000; ++guard) {
        const std::optional<int> pause = pipeline.step();
        if (!pause)
            return;
        journal.entries << QStringLiteral("pause %1").arg(*pause);
    }
    QFAIL("the pipeline never went idle");
}

} // namespace

class tst_ReceivePipeline : public QObject
{
    Q_OBJECT
private slots:
    void oneLine_data();
    void oneLine();
    void burstRunsAllButTheLastWithoutPauses();
    void linesArrivingDuringThePausesWait();
    void checkBoxesAreReadAtTheirStep();
    void overflowIsLoggedOnce();
    void tooManyWaitingLinesDropTheOldestOnce();
    void finishNow_data();
    void finishNow();
    void readFailedThenAFreshLine();
    void resetForgetsEverything();
    void stamps_data();
    void stamps();
    void stampsCompareUtcAcrossSummerTime();
};

void tst_ReceivePipeline::oneLine_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QStringList>("expected");

    // The three pauses stay whatever is switched off: the rhythm is the meter's.
    QTest::newRow("save and delete") << true << true
                                     << QStringList { "show 21.5|19.0|||", "pause 100", "save 21.5",
                                            "pause 100", "delete", "pause 100" };
    QTest::newRow("save only") << true << false
                               << QStringList { "show 21.5|19.0|||", "pause 100", "save 21.5",
                                      "pause 100", "pause 100" };
    QTest::newRow("delete only") << false << true
                                 << QStringList { "show 21.5|19.0|||", "pause 100", "pause 100",
                                        "delete", "pause 100" };
    QTest::newRow("show only") << false << false
                               << QStringList { "show 21.5|19.0|||", "pause 100", "pause 100",
                                      "pause 100" };
}

void tst_ReceivePipeline::oneLine()
{
    QFETCH(bool, save);
    QFETCH(bool, remove);
    QFETCH(QStringList, expected);

    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = save;
    pipeline.deleteEnabled = remove;

    QVERIFY(!pipeline.step());
    pipeline.BComPort1RxChar("21.5 ", kNow);
    QVERIFY(!pipeline.busy()); // an incomplete line does not start the steps
    QVERIFY(!pipeline.step());
    pipeline.BComPort1RxChar("19.0\r", kNow);
    QVERIFY(journal.entries.isEmpty()); // taking bytes runs no step
    QVERIFY(pipeline.busy());
    drive(pipeline, journal);
    QCOMPARE(journal.entries, expected);
    QVERIFY(!pipeline.busy());
    if (save)
        QCOMPARE(journal.moments, QList<QDateTime> { kNow });
}

void tst_ReceivePipeline::burstRunsAllButTheLastWithoutPauses()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;
    pipeline.deleteEnabled = true;

    pipeline.BComPort1RxChar("1 2\r3 4\r5 6 7 8 9 10\r1", kNow);
    drive(pipeline, journal);
    const QStringList expected { "show 1|2|||", "save 1", "delete", "show 3|4|||", "save 3",
        "delete", "show 5|6|7|8|9", "pause 100", "save 5", "pause 100", "delete", "pause 100" };
    QCOMPARE(journal.entries, expected);
    QCOMPARE(pipeline.readings().RxBuffer, QByteArray("1")); // the next line's start waits
}

void tst_ReceivePipeline::linesArrivingDuringThePausesWait()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;

    pipeline.BComPort1RxChar("1\r", kNow);
    stepOnce(pipeline, journal);
    pipeline.BComPort1RxChar("2\r3", kNow.addMSecs(30));
    stepOnce(pipeline, journal);
    pipeline.BComPort1RxChar("\r4\r", kNow.addMSecs(130));
    drive(pipeline, journal);
    // Line 1 keeps its rhythm; then, without a pause, 2 and 3 run at once and 4 keeps the
    // rhythm.
    const QStringList expected { "show 1||||", "pause 100", "save 1", "pause 100", "pause 100",
        "pause 0", "show 2||||", "save 2", "show 3||||", "save 3", "show 4||||", "pause 100",
        "save 4", "pause 100", "pause 100" };
    QCOMPARE(journal.entries, expected);
}

void tst_ReceivePipeline::checkBoxesAreReadAtTheirStep()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);

    pipeline.BComPort1RxChar("1\r", kNow);
    stepOnce(pipeline, journal); // shown with both boxes off
    pipeline.saveEnabled = true; // ticked during the first pause: this line is stored
    pipeline.deleteEnabled = true;
    stepOnce(pipeline, journal);
    pipeline.deleteEnabled = false; // cleared before its step: no delete
    stepOnce(pipeline, journal);
    stepOnce(pipeline, journal);
    QCOMPARE(journal.entries,
        (QStringList { "show 1||||", "pause 100", "save 1", "pause 100", "pause 100", "idle" }));

    // In a burst each line reads the boxes when its own step comes.
    journal.entries.clear();
    pipeline.saveEnabled = false;
    pipeline.deleteEnabled = true;
    pipeline.BComPort1RxChar("2\r3\r", kNow.addSecs(1));
    stepOnce(pipeline, journal);
    pipeline.saveEnabled = true;
    pipeline.deleteEnabled = false;
    drive(pipeline, journal);
    QCOMPARE(journal.entries,
        (QStringList { "show 2||||", "delete", "show 3||||", "pause 100", "save 3", "pause 100",
            "pause 100" }));
}

void tst_ReceivePipeline::overflowIsLoggedOnce()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.deleteEnabled = true;

    // The garbage comes in pieces; the overflow is logged when it happens, not per piece.
    for (int i = 0; i < 10; ++i)
        pipeline.BComPort1RxChar(QByteArray(1000, 'x'), kNow);
    QCOMPARE(journal.entries, QStringList { kOverflow });
    QVERIFY(!pipeline.busy());
    QVERIFY(pipeline.readings().RxBuffer.size() <= LineFramer::kMaxLineBytes);

    pipeline.BComPort1RxChar("\r9\r", kNow);
    drive(pipeline, journal);
    QCOMPARE(journal.entries,
        (QStringList { kOverflow, "show 9||||", "pause 100", "pause 100", "delete", "pause 100" }));

    // A second run of garbage is a second overflow.
    journal.entries.clear();
    pipeline.BComPort1RxChar(QByteArray(5000, 'x') + "\r", kNow);
    QCOMPARE(journal.entries, QStringList { kOverflow });
}

void tst_ReceivePipeline::tooManyWaitingLinesDropTheOldestOnce()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;

    const qsizetype total = ReceivePipeline::kMaxWaitingLines + 10;
    QByteArray chunk;
    for (qsizetype i = 1; i <= total; ++i)
        chunk += QByteArray::number(i) + '\r';
    pipeline.BComPort1RxChar(chunk.left(chunk.size() / 2), kNow);
    pipeline.BComPort1RxChar(chunk.mid(chunk.size() / 2), kNow);
    pipeline.BComPort1RxChar("more\r", kNow); // still behind: not logged again
    QCOMPARE(journal.entries, QStringList { kOverflow });

    journal.entries.clear();
    drive(pipeline, journal);
    QStringList saved = journal.entries.filter(QStringLiteral("save "));
    QCOMPARE(saved.size(), ReceivePipeline::kMaxWaitingLines);
    // The oldest went; the newest are all there, in order.
    QCOMPARE(saved.first(),
        QStringLiteral("save %1").arg(total - ReceivePipeline::kMaxWaitingLines + 2));
    QCOMPARE(saved.at(saved.size() - 2), QStringLiteral("save %1").arg(total));
    QCOMPARE(saved.last(), QStringLiteral("save more"));
    QCOMPARE(journal.entries.count(QStringLiteral("pause 100")), 3);
}

void tst_ReceivePipeline::finishNow_data()
{
    QTest::addColumn<int>("stepsBefore");
    QTest::addColumn<QStringList>("expected");

    // Lines 1..3 received, 4 still incomplete; the link ends after some steps have run.
    QTest::newRow("before any step")
        << 0
        << QStringList { "show 1||||", "save 1", "delete", "show 2||||", "save 2", "delete",
               "show 3||||", "save 3", "delete" };
    QTest::newRow("line in hand shown")
        << 1
        << QStringList { "show 1||||", "save 1", "delete", "show 2||||", "pause 100", "save 2",
               "delete", "show 3||||", "save 3", "delete" };
    QTest::newRow("line in hand saved")
        << 2
        << QStringList { "show 1||||", "save 1", "delete", "show 2||||", "pause 100", "save 2",
               "pause 100", "delete", "show 3||||", "save 3", "delete" };
    QTest::newRow("line in hand deleted")
        << 3
        << QStringList { "show 1||||", "save 1", "delete", "show 2||||", "pause 100", "save 2",
               "pause 100", "delete", "pause 100", "show 3||||", "save 3", "delete" };
}

void tst_ReceivePipeline::finishNow()
{
    QFETCH(int, stepsBefore);
    QFETCH(QStringList, expected);

    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;
    pipeline.deleteEnabled = true;

    pipeline.BComPort1RxChar("1\r2\r", kNow);
    for (int i = 0; i < stepsBefore; ++i)
        stepOnce(pipeline, journal);
    pipeline.BComPort1RxChar("3\r4", kNow);
    pipeline.finishNow();
    QCOMPARE(journal.entries, expected);
    QVERIFY(!pipeline.busy());
    QVERIFY(!pipeline.step());
    // An incomplete line is not a reading.
    QCOMPARE(pipeline.readings().RxBuffer, QByteArray("4"));

    // Finishing when there is nothing to finish does nothing.
    journal.entries.clear();
    pipeline.finishNow();
    QVERIFY(journal.entries.isEmpty());
}

void tst_ReceivePipeline::readFailedThenAFreshLine()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;

    // The line being assembled is dropped; a line already in its steps finishes them.
    pipeline.BComPort1RxChar("1\r12", kNow);
    stepOnce(pipeline, journal);
    pipeline.readFailed();
    pipeline.BComPort1RxChar("3\r", kNow);
    drive(pipeline, journal);
    QCOMPARE(journal.entries,
        (QStringList { "show 1||||", "pause 100", kReadFailure, "save 1", "pause 100", "pause 100",
            "pause 0", "show 3||||", "pause 100", "save 3", "pause 100", "pause 100" }));

    // A line being dropped for its length is forgotten too: the next line is whole.
    journal.entries.clear();
    pipeline.BComPort1RxChar(QByteArray(LineFramer::kMaxLineBytes + 1, 'x'), kNow);
    pipeline.readFailed();
    pipeline.BComPort1RxChar("6\r", kNow);
    drive(pipeline, journal);
    QCOMPARE(journal.entries,
        (QStringList { kOverflow, kReadFailure, "show 6||||", "pause 100", "save 6", "pause 100",
            "pause 100" }));
}

void tst_ReceivePipeline::resetForgetsEverything()
{
    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;

    pipeline.BComPort1RxChar("1\r2\r3", kNow);
    stepOnce(pipeline, journal);
    pipeline.reset();
    QVERIFY(!pipeline.busy());
    QVERIFY(pipeline.readings().RxBuffer.isEmpty());
    QVERIFY(!pipeline.step());

    journal.entries.clear();
    pipeline.BComPort1RxChar("4\r", kNow);
    drive(pipeline, journal);
    QCOMPARE(journal.entries.filter(QStringLiteral("save ")), QStringList { "save 4" });
}

void tst_ReceivePipeline::stamps_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    // When each chunk arrived, in ms after kNow.
    QTest::addColumn<QList<qint64>>("arrivals");
    // The time of each line, in ms after kNow.
    QTest::addColumn<QList<qint64>>("expected");

    QTest::newRow("later chunk keeps its time")
        << QByteArrayList { "1\r", "2\r" } << QList<qint64> { 0, 250 } << QList<qint64> { 0, 250 };
    QTest::newRow("same ms twice: +1 ms")
        << QByteArrayList { "1\r", "2\r" } << QList<qint64> { 0, 0 } << QList<qint64> { 0, 1 };
    QTest::newRow("burst of 10 lines in one chunk")
        << QByteArrayList { "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r" } << QList<qint64> { 0 }
        << QList<qint64> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    QTest::newRow("the clock catches up after a burst") << QByteArrayList { "1\r2\r3\r", "4\r",
        "5\r" } << QList<qint64> { 0, 1, 10 } << QList<qint64> { 0, 1, 2, 3, 10 };
    QTest::newRow("line completes in the later chunk")
        << QByteArrayList { "1", "\r" } << QList<qint64> { 0, 40 } << QList<qint64> { 40 };
    QTest::newRow("clock set back 2 s is followed") << QByteArrayList { "1\r", "2\r",
        "3\r" } << QList<qint64> { 0, -2000, -2000 } << QList<qint64> { 0, -2000, -1999 };
    QTest::newRow("clock set back 1 s exactly is followed") << QByteArrayList { "1\r",
        "2\r" } << QList<qint64> { 0, -1000 } << QList<qint64> { 0, -1000 };
    QTest::newRow("clock set back 10 ms is not") << QByteArrayList { "1\r", "2\r",
        "3\r" } << QList<qint64> { 0, -10, -5 } << QList<qint64> { 0, 1, 2 };
    QTest::newRow("clock set back 999 ms is not")
        << QByteArrayList { "1\r", "2\r" } << QList<qint64> { 0, -999 } << QList<qint64> { 0, 1 };
}

void tst_ReceivePipeline::stamps()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QList<qint64>, arrivals);
    QFETCH(QList<qint64>, expected);
    QCOMPARE(arrivals.size(), chunks.size());

    Journal journal;
    ReceivePipeline pipeline(journal, journal);
    pipeline.saveEnabled = true;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        pipeline.BComPort1RxChar(chunks.at(i), kNow.addMSecs(arrivals.at(i)));
    pipeline.finishNow();

    QList<qint64> got;
    for (const QDateTime &moment : std::as_const(journal.moments))
        got << kNow.msecsTo(moment);
    QCOMPARE(got, expected);
}

void tst_ReceivePipeline::stampsCompareUtcAcrossSummerTime()
{
    // On 29 October 2023 Berlin's clocks went from 03:00 CEST back to 02:00 CET: the local
    // time goes back an hour but the moments still advance and are taken as they are.
    const QTimeZone berlin("Europe/Berlin");
    if (!berlin.isValid())
        QSKIP("no time zone data for Europe/Berlin");
    // Built from UTC: the local times around the change are ambiguous.
    const QDateTime beforeChange
        = QDateTime(QDate(2023, 10, 29), QTime(0, 59, 59, 900), Qt::UTC).toTimeZone(berlin);
    QCOMPARE(beforeChange.offsetFromUtc(), 7200);
    const QDateTime afterChange = beforeChange.addMSecs(200);
    QCOMPARE(afterChange.offsetFromUtc(), 3600);
    QVERIFY(afterChange.time() < beforeChange.time());

    ReadingClock clock;
    QCOMPARE(clock.stamp(beforeChange), beforeChange);
    QCOMPARE(clock.stamp(afterChange), afterChange);
    // Same instant again: one millisecond on, in UTC terms.
    QCOMPARE(clock.stamp(afterChange).toMSecsSinceEpoch(), afterChange.toMSecsSinceEpoch() + 1);
}

QTEST_GUILESS_MAIN(tst_ReceivePipeline)
#include "tst_receivepipeline.moc"
