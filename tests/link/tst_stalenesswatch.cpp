// SPDX-License-Identifier: MIT
#include <stalenesswatch.h>

#include <QTest>

class tst_StalenessWatch : public QObject
{
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
};

void tst_StalenessWatch::rule_data()
{
    // Lines arrive at these intervals (ms) after the start; then silence.
    QTest::addColumn<QList<qint64>>("intervals");
    QTest::addColumn<qint64>("threshold");
    QTest::newRow("no line at all") << QList<qint64> {} << qint64(5000);
    QTest::newRow("one line") << QList<qint64> { 300 } << qint64(5000);
    QTest::newRow("ten a second: at least 5 s") << QList<qint64>(30, 100) << qint64(5000);
    QTest::newRow("one every 2 s: 10 s") << QList<qint64>(10, 2000) << qint64(10000);
    // The median, not the mean: one long gap among quick lines does not stretch the rule.
    QTest::newRow("one gap among quick lines")
        << QList<qint64> { 1500, 1500, 1500, 7000, 1500, 1500 } << qint64(7500);
    // Only the last 20 count: a meter switched to a slower rate is judged by its new pace.
    QList<qint64> slower(30, 200);
    slower += QList<qint64>(20, 3000);
    QTest::newRow("the last 20 lines count") << slower << qint64(15000);
}

void tst_StalenessWatch::rule()
{
    QFETCH(QList<qint64>, intervals);
    QFETCH(qint64, threshold);
    StalenessWatch watch;
    qint64 now = 1'000'000;
    watch.start(now);
    for (qint64 interval : intervals) {
        now += interval;
        QVERIFY(!watch.isStale(now));
        watch.lineCompleted(now);
    }
    QCOMPARE(watch.thresholdMs(), threshold);
    QVERIFY(!watch.isStale(now + threshold));
    QVERIFY(watch.isStale(now + threshold + 1));
    QCOMPARE(watch.silenceMs(now + 12345), 12345);
    // A line ends the silence.
    watch.lineCompleted(now + threshold + 500);
    QVERIFY(!watch.isStale(now + threshold + 500));
}

QTEST_GUILESS_MAIN(tst_StalenessWatch)
#include "tst_stalenesswatch.moc"
