// SPDX-License-Identifier: MIT
#include <silencecases.h>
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
    addSilenceRuleRows();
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
        // Each row's gaps are lines arriving in time, so none of them may read as stale before its
        // line completes.
        QVERIFY(!watch.isStale(now));
        watch.lineCompleted(now);
    }
    QCOMPARE(watch.thresholdMs(), threshold);
    // Stale only once the silence is longer than the threshold: exactly threshold ms is still
    // fresh, one millisecond more is stale.
    QVERIFY(!watch.isStale(now + threshold));
    QVERIFY(watch.isStale(now + threshold + 1));
    // Silence counts from the last completed line, so 12345 ms later it reads 12345.
    QCOMPARE(watch.silenceMs(now + 12345), 12345);
    // A line ends the silence.
    watch.lineCompleted(now + threshold + 500);
    QVERIFY(!watch.isStale(now + threshold + 500));
}

QTEST_GUILESS_MAIN(tst_StalenessWatch)
#include "tst_stalenesswatch.moc"
