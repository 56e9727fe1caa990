// SPDX-License-Identifier: MIT
#include <dailytally.h>

#include <QTest>

class tst_DailyTally : public QObject
{
    Q_OBJECT
private slots:
    void storedToday_data();
    void storedToday();
};

// Readings stored today: counted since midnight, or since the program started when that was
// today, which the text then says.
void tst_DailyTally::storedToday_data()
{
    QTest::addColumn<QDateTime>("started");
    QTest::addColumn<QDateTime>("asked");
    QTest::addColumn<QString>("text");
    const QDate today(2026, 12, 12);
    const QDateTime stored(today, QTime(15, 0));
    // The start shows to the minute only, so 14:02:40 gives "с 14:02"; both stored readings, at
    // 14:30 and 15:00, come after it and count.
    QTest::newRow("started today: since when")
        << QDateTime(today, QTime(14, 2, 40)) << stored << "7 (с 14:02)";
    QTest::newRow("started yesterday: since midnight")
        << QDateTime(today.addDays(-1), QTime(9, 0)) << stored << "7";
    // Asked five seconds into the next day, both readings lie before that midnight, so the count
    // drops to 0, and the start, now a day old, is not named.
    QTest::newRow("the next day counts again")
        << QDateTime(today, QTime(14, 2)) << QDateTime(today.addDays(1), QTime(0, 0, 5)) << "0";
}

void tst_DailyTally::storedToday()
{
    QFETCH(QDateTime, started);
    QFETCH(QDateTime, asked);
    QFETCH(QString, text);
    // The two additions make 3 + 4 = 7 for a count taken on the rows' own day.
    DailyTally tally(started);
    tally.add(3, QDateTime(QDate(2026, 12, 12), QTime(14, 30)));
    tally.add(4, QDateTime(QDate(2026, 12, 12), QTime(15, 0)));
    QCOMPARE(tally.text(asked), text);
    // lastAt stays at the later addition, 15:00, whichever moment the text was asked for.
    QCOMPARE(tally.lastAt(), QDateTime(QDate(2026, 12, 12), QTime(15, 0)));
}

QTEST_GUILESS_MAIN(tst_DailyTally)
#include "tst_dailytally.moc"
