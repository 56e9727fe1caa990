// SPDX-License-Identifier: MIT
#include <hoursummary.h>
#include <linkcontroller.h>

#include <QTest>

class tst_HourSummary : public QObject
{
    Q_OBJECT
private slots:
    void countsTheLastPeriod();
    void toldEveryPeriod();
};

// The count is of the last hour, whenever it is asked: what was committed earlier drops out.
void tst_HourSummary::countsTheLastPeriod()
{
    constexpr qint64 kMinute = 60'000;
    LinkController link;
    qint64 now = 0;
    QStringList lines;
    HourSummary summary(
        link, [&](const QString &suffix) { lines << suffix; }, HourSummary::kHourMs,
        [&] { return now; });
    emit link.readingsCommitted({ "1", "2", "3" });
    now = 30 * kMinute;
    emit link.readingsCommitted({ "4", "5" });
    QCOMPARE(summary.storedInPeriod(), 5);
    now = 60 * kMinute + 1000;
    QCOMPARE(summary.storedInPeriod(), 2);
    summary.tell();
    QCOMPARE(lines, QStringList { " : За час сохранено 2 показаний, в очереди 0" });
    now = 91 * kMinute;
    QCOMPARE(summary.storedInPeriod(), 0);
}

void tst_HourSummary::toldEveryPeriod()
{
    LinkController link;
    QStringList lines;
    // The period is short; the clock stands still, so the reading stays within it.
    HourSummary summary(
        link, [&](const QString &suffix) { lines << suffix; }, 50, [] { return qint64(0); });
    emit link.readingsCommitted({ "1" });
    QTRY_VERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QStringLiteral(" : За час сохранено 1 показаний, в очереди 0"));
}

QTEST_GUILESS_MAIN(tst_HourSummary)
#include "tst_hoursummary.moc"
