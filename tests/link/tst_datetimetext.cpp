// SPDX-License-Identifier: MIT
#include <datetimetext.h>

#include <QTest>

class tst_DateTimeText : public QObject
{
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void panels_data();
    void panels();
};

void tst_DateTimeText::text_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("expected");

    const QDate day(2026, 3, 7);
    // ru_RU gives day.month.year with a zero-padded 24-hour clock.
    QTest::newRow("ru: ordinary time")
        << "ru_RU" << QDateTime(day, QTime(9, 5, 3)) << "07.03.2026 09:05:03";
    QTest::newRow("ru: midnight shows the date alone")
        << "ru_RU" << QDateTime(day, QTime(0, 0)) << "07.03.2026";
    // Midnight is judged to the second: half a second past it still drops the time, while a whole
    // second past it keeps it.
    QTest::newRow("ru: milliseconds past midnight still count as midnight")
        << "ru_RU" << QDateTime(day, QTime(0, 0, 0, 500)) << "07.03.2026";
    QTest::newRow("ru: one second past midnight")
        << "ru_RU" << QDateTime(day, QTime(0, 0, 1)) << "07.03.2026 00:00:01";
    // en_US uses the locale's short form, a two-digit year and AM/PM, with nothing after the
    // seconds.
    QTest::newRow("en_US: no time-zone name")
        << "en_US" << QDateTime(day, QTime(21, 30, 0)) << "3/7/26 9:30:00 PM";
    // A service or a container: the C locale's "7 Mar 2026" gives way to ISO 8601.
    QTest::newRow("C: ISO 8601") << "C" << QDateTime(day, QTime(15, 18, 21))
                                 << "2026-03-07 15:18:21";
    QTest::newRow("C: midnight shows the date alone")
        << "C" << QDateTime(day, QTime(0, 0)) << "2026-03-07";
    // POSIX is expected to give the same ISO 8601 form as C.
    QTest::newRow("POSIX: ISO 8601")
        << "POSIX" << QDateTime(day, QTime(9, 5, 3)) << "2026-03-07 09:05:03";
}

void tst_DateTimeText::text()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, moment);
    QFETCH(QString, expected);
    // The locale is passed in explicitly, so each row is formatted under its own locale whatever
    // the machine running the tests uses.
    QCOMPARE(dateTimeText(moment, QLocale(locale)), expected);
}

// The status bar's date and time panels follow the same rule.
void tst_DateTimeText::panels_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::newRow("ru") << "ru_RU"
                        << "07.03.2026"
                        << "09:05:03";
    QTest::newRow("C") << "C"
                       << "2026-03-07"
                       << "09:05:03";
    // en_US leaves the hour unpadded and adds AM, where ru and C pad it to 09.
    QTest::newRow("en_US") << "en_US"
                           << "3/7/26"
                           << "9:05:03 AM";
}

void tst_DateTimeText::panels()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // Date and time are checked apart, one call per status-bar panel, each under the row's locale.
    QCOMPARE(shortDateText(QDate(2026, 3, 7), QLocale(locale)), date);
    QCOMPARE(longTimeText(QTime(9, 5, 3), QLocale(locale)), time);
}

QTEST_GUILESS_MAIN(tst_DateTimeText)
#include "tst_datetimetext.moc"
