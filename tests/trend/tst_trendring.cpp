// SPDX-License-Identifier: MIT
#include <historyrow.h>
#include <silencecases.h>
#include <trendcsv.h>
#include <trendring.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fixed local wall time, so that the file's times read the same in any time zone.
qint64 localMs(int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second, msec)).toMSecsSinceEpoch();
}

bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

QString describe(const std::array<double, kTrendChannels> &values)
{
    QStringList texts;
    for (double value : values)
        texts << QString::number(value);
    return texts.join(QLatin1Char(' '));
}

} // namespace

class tst_TrendRing : public QObject
{
    Q_OBJECT
private slots:
    void fieldsToNumbers_data();
    void fieldsToNumbers();
    void downSamplingKeepsMinAndMax();
    void gapsOnlyWhereNoNumber();
    void linesBreakAtTheStaleRule_data();
    void linesBreakAtTheStaleRule();
    void channelWithoutNumbersBreaksInWideColumns();
    void tablesPaceNotTheRuns();
    void tableClearedDropsItsHistory();
    void legendKnowsTheMetersText();
    void memoryBoundedOverTwoDays();
    void clockSetBackByADayStartsAgain();
    void historyFillsSecondsBeforeTheRun_data();
    void historyFillsSecondsBeforeTheRun();
    void historyOlderThanADayDropped();
    void fileRowsBetweenTheRunAndTheTable_data();
    void fileRowsBetweenTheRunAndTheTable();
    void csvContent();
    void csvWriteFailure_data();
    void csvWriteFailure();
};

void tst_TrendRing::fieldsToNumbers_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QList<double>>("numbers");

    QTest::newRow("decimal point, sign, spaces") << QStringList { "23.5", "-12.75", "+7", " 21.0 ",
        "0" } << QList<double> { 23.5, -12.75, 7, 21, 0 };
    QTest::newRow("decimal comma") << QStringList { "23,5", "-0,25", "1,234.5", "1.2.3", "," }
                                   << QList<double> { 23.5, -0.25, kNaN, kNaN, kNaN };
    QTest::newRow("text, empty, nan, inf, beyond a float") << QStringList { "----", "", "nan",
        "inf", "1e39" } << QList<double> { kNaN, kNaN, kNaN, kNaN, kNaN };
    QTest::newRow("signs, exponents, hexadecimal") << QStringList { "+-5", "--5", "2e1", "1e",
        "0x10" } << QList<double> { kNaN, kNaN, 20, kNaN, kNaN };
    QTest::newRow("fewer than five fields")
        << QStringList { "20.5", "21" } << QList<double> { 20.5, 21, kNaN, kNaN, kNaN };
}

void tst_TrendRing::fieldsToNumbers()
{
    QFETCH(QStringList, fields);
    QFETCH(QList<double>, numbers);

    TrendRing ring;
    ring.append(1'000'000, fields);
    const TrendSlice slice = ring.slice(0, 2'000'000, 1);
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        const TrendSummary &summary = slice.summary[channel];
        QVERIFY2(sameNumber(summary.last, numbers[channel]), qPrintable(fields.value(channel)));
        QVERIFY(sameNumber(summary.min, numbers[channel]));
        QCOMPARE(slice.columns[channel][0].gap, std::isnan(numbers[channel]));
    }
}

// 730 lines a second for a minute: a single reading's spike or dip must survive both the
// per-second bucket and the down-sampling to ten-second columns.
void tst_TrendRing::downSamplingKeepsMinAndMax()
{
    constexpr int kLinesPerSecond = 730;
    const qint64 start = 1'700'000'000'000;
    TrendRing ring;
    for (int second = 0; second < 60; ++second) {
        for (int line = 0; line < kLinesPerSecond; ++line) {
            double t1 = 20 + (line % 10) * 0.1;
            if (second == 17 && line == 300)
                t1 = 99;
            if (second == 42 && line == 5)
                t1 = -5;
            ring.append(start + second * 1000 + line * 1000 / kLinesPerSecond,
                { QString::number(t1), QStringLiteral("30") });
        }
    }
    QCOMPARE(ring.bucketCount(), qsizetype(60));

    const TrendSlice slice = ring.slice(start, start + 59'999, 6);
    const std::vector<TrendColumn> &t1 = slice.columns[0];
    QCOMPARE(t1.size(), std::size_t(6));
    for (int column = 0; column < 6; ++column) {
        QCOMPARE(t1[column].min, column == 4 ? -5.0f : 20.0f);
        QCOMPARE(t1[column].max, column == 1 ? 99.0f : 20.9f);
        QCOMPARE(slice.columns[1][column].min, 30.0f);
        QVERIFY(!t1[column].gap);
    }
    QCOMPARE(slice.summary[0].min, double(-5.0f));
    QCOMPARE(slice.summary[0].max, double(99.0f));
    QCOMPARE(slice.summary[0].last, 20.9);
}

// A column breaks the line only when readings fell in it and none gave a number; a column
// without readings is just passed over.
void tst_TrendRing::gapsOnlyWhereNoNumber()
{
    const qint64 start = 1'700'000'000'000;
    TrendRing ring;
    for (int second = 0; second < 30; ++second) {
        if (second >= 20 && second < 25)
            continue;
        const bool broken = second >= 10 && second < 15;
        ring.append(
            start + second * 1000, { broken ? QStringLiteral("----") : QStringLiteral("21") });
        if (second == 12)
            ring.append(start + second * 1000 + 500, { QStringLiteral("22") });
    }

    const TrendSlice slice = ring.slice(start, start + 29'999, 30);
    const std::vector<TrendColumn> &t1 = slice.columns[0];
    for (int column = 0; column < 30; ++column) {
        const bool noReadings = column >= 20 && column < 25;
        const bool onlyNonNumbers = column >= 10 && column < 15 && column != 12;
        QCOMPARE(t1[column].hasNumber(), !noReadings && !onlyNonNumbers);
        QCOMPARE(t1[column].gap && !t1[column].hasNumber(), onlyNonNumbers);
    }
    QCOMPARE(t1[12].max, 22.0f);
    QVERIFY(slice.columns[1][0].gap);
}

// Two days at ten lines a second on a made-up clock: the ring never holds more than a day of
// seconds, its memory stops growing after the first day, and the oldest seconds are gone.
void tst_TrendRing::memoryBoundedOverTwoDays()
{
    constexpr qint64 kDayMs = 24 * 3600 * 1000;
    const qint64 start = 1'700'000'000'000;
    const QStringList fields { "20.5", "21.5", "22.5", "23.5", "24.5" };
    TrendRing ring;
    qsizetype memoryAfterFirstDay = 0;
    for (qint64 time = start; time < start + 2 * kDayMs; time += 100) {
        ring.append(time, fields);
        if (time == start + kDayMs - 100) {
            QCOMPARE(ring.bucketCount(), qsizetype(TrendRing::kSeconds));
            memoryAfterFirstDay = ring.memoryBytes();
        }
    }

    QCOMPARE(ring.bucketCount(), qsizetype(TrendRing::kSeconds));
    QCOMPARE(ring.memoryBytes(), memoryAfterFirstDay);
    QVERIFY(ring.memoryBytes() < 16 * 1024 * 1024);

    const qint64 newest = start + 2 * kDayMs - 100;
    qint64 oldestRow = -1;
    qsizetype rows = 0;
    ring.forEachRow(0, newest, [&](const TrendRow &row) {
        if (oldestRow < 0)
            oldestRow = row.timeMs;
        ++rows;
    });
    QCOMPARE(rows, qsizetype(TrendRing::kSeconds));
    QCOMPARE(oldestRow, newest - kDayMs + 1000);
}

void tst_TrendRing::clockSetBackByADayStartsAgain()
{
    const qint64 later = 1'700'000'000'000;
    const qint64 earlier = later - 25 * 3600 * 1000;
    TrendRing ring;
    ring.append(later, { QStringLiteral("30") });
    ring.append(earlier, { QStringLiteral("20") });

    QCOMPARE(ring.bucketCount(), qsizetype(1));
    const TrendSlice slice = ring.slice(earlier - 1000, later + 1000, 1);
    QCOMPARE(slice.summary[0].last, 20.0);
    QCOMPARE(slice.summary[0].max, 20.0);
}

void tst_TrendRing::historyFillsSecondsBeforeTheRun_data()
{
    QTest::addColumn<bool>("historyFirst");
    QTest::newRow("history read after the run started") << false;
    QTest::newRow("history read before the first reading") << true;
}

// The run reads 50 from second 100 on; the database has 10 for seconds 90 to 104. The
// seconds both have keep the run's own reading, whichever came first.
void tst_TrendRing::historyFillsSecondsBeforeTheRun()
{
    QFETCH(bool, historyFirst);

    const qint64 start = 1'700'000'000'000;
    QList<QPair<qint64, double>> history;
    for (int second = 104; second >= 90; --second)
        history.append({ start + second * 1000 + 250, 10.0 });

    TrendRing ring;
    if (historyFirst)
        ring.addT1History(history);
    for (int second = 100; second < 110; ++second)
        ring.append(start + second * 1000, { "50", "60", "70", "80", "90" });
    if (!historyFirst)
        ring.addT1History(history);

    QCOMPARE(ring.bucketCount(), qsizetype(20));
    QList<double> t1;
    ring.forEachRow(start, start + 200'000, [&](const TrendRow &row) {
        t1.append(row.values[0]);
        if (row.timeMs < start + 100'000) {
            QCOMPARE(row.timeMs % 1000, qint64(250));
            QVERIFY2(std::isnan(row.values[1]), qPrintable(describe(row.values)));
        }
    });
    QCOMPARE(t1, QList<double>(10, 10.0) + QList<double>(10, 50.0));

    // T2 had no field in the database's seconds: passed over, not a gap.
    const TrendSlice slice = ring.slice(start + 90'000, start + 109'999, 20);
    QVERIFY(!slice.columns[1][0].gap);
    QVERIFY(!slice.columns[1][0].hasNumber());
    QCOMPARE(slice.columns[0][0].min, 10.0f);
    QCOMPARE(slice.summary[1].min, 60.0);
}

void tst_TrendRing::fileRowsBetweenTheRunAndTheTable_data()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("table, file, run") << "tfr";
    QTest::newRow("run, file, table") << "rft";
    QTest::newRow("file, table, run") << "ftr";
    QTest::newRow("run, table, file") << "rtf";
}

// The run reads 50 from second 100 on; the history file has all five channels for seconds 95
// to 104, the table T1 for seconds 90 to 104. A second shows the run's reading if it has one,
// else the file's, else the table's, whatever the order they came in.
void tst_TrendRing::fileRowsBetweenTheRunAndTheTable()
{
    QFETCH(QString, order);
    const qint64 start = 1'700'000'000'000;
    QList<QPair<qint64, double>> table;
    for (int second = 90; second <= 104; ++second)
        table.append({ start + second * 1000 + 250, 10.0 });
    QList<HistoryRow> file;
    for (int second = 95; second <= 104; ++second) {
        HistoryRow row;
        row.timeMs = start + second * 1000 + 500;
        row.last = { 30, 31, kNaN, 33, 34 };
        row.min = { 29, 31, kNaN, 33, 34 };
        row.max = { 30, 35, kNaN, 33, 34 };
        file.append(row);
    }
    TrendRing ring;
    for (const QChar step : order) {
        if (step == QLatin1Char('t'))
            ring.addT1History(table);
        else if (step == QLatin1Char('f'))
            ring.addFileRows(file);
        else
            for (int second = 100; second < 110; ++second)
                ring.append(start + second * 1000, { "50", "60", "70", "80", "90" });
    }

    QList<double> t1;
    QList<double> t2;
    ring.forEachRow(start, start + 200'000, [&](const TrendRow &row) {
        t1.append(row.values[0]);
        t2.append(row.values[1]);
    });
    QCOMPARE(t1, QList<double>(5, 10.0) + QList<double>(5, 30.0) + QList<double>(10, 50.0));
    QCOMPARE(t2.mid(5), QList<double>(5, 31.0) + QList<double>(10, 60.0));
    const TrendSlice fileSeconds = ring.slice(start + 95'000, start + 99'999, 1);
    QCOMPARE(fileSeconds.columns[0][0].min, 29.0f);
    QCOMPARE(fileSeconds.columns[1][0].max, 35.0f);
    QVERIFY(!fileSeconds.columns[3][0].gap);
    QVERIFY(fileSeconds.columns[2][0].gap); // T3 had no number: the line breaks
}

void tst_TrendRing::historyOlderThanADayDropped()
{
    const qint64 now = 1'700'000'000'000;
    TrendRing ring;
    ring.append(now, { QStringLiteral("21") });
    ring.addT1History({ { now - 24 * 3600 * 1000, 5.0 }, { now - 24 * 3600 * 1000 + 1000, 6.0 },
        { now - 3'000, 7.0 }, { now - 3'400, 8.0 } });

    QList<double> t1;
    ring.forEachRow(0, now, [&](const TrendRow &row) { t1.append(row.values[0]); });
    QCOMPARE(t1, (QList<double> { 6.0, 8.0, 7.0, 21.0 }));
}

// One row per second with its last reading; a field that is no number is left empty.
void tst_TrendRing::csvContent()
{
    TrendRing ring;
    ring.addT1History({ { localMs(11, 59, 58, 0), 22.0 } });
    ring.append(localMs(12, 0, 0, 125), { "23.5", "-1.25", "abc", "" });
    ring.append(localMs(12, 0, 1, 900), { "99", "99", "99", "99", "99" });
    ring.append(localMs(12, 0, 1, 950), { "24", "0,1", "2", "3", "4.5" });
    ring.append(localMs(12, 0, 5, 0), { "25" });

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    QString error;
    QVERIFY2(saveTrendCsv(path, ring, localMs(11, 0, 0, 0), localMs(12, 0, 4, 999), &error),
        qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
        QByteArray("\xEF\xBB\xBF") + QStringLiteral("Время;T1;T2;T3;T4;T5\n").toUtf8()
            + "2024-05-01 11:59:58.000;22;;;;\n"
              "2024-05-01 12:00:00.125;23,5;-1,25;;;\n"
              "2024-05-01 12:00:01.950;24;0,1;2;3;4,5\n");
}

void tst_TrendRing::csvWriteFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("folder does not exist") << QStringLiteral("missing/trend.csv");
    QTest::newRow("parent is a file") << QStringLiteral("plain.txt/trend.csv");
    QTest::newRow("path is a folder") << QStringLiteral("folder");
}

// Permissions cannot show this when the tests run as root, so the paths are impossible ones.
void tst_TrendRing::csvWriteFailure()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QStringList before
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    TrendRing ring;
    ring.append(localMs(12, 0, 0, 0), { QStringLiteral("21") });
    const QString path = dir.filePath(name);
    QString error;
    QVERIFY(!saveTrendCsv(path, ring, 0, localMs(13, 0, 0, 0), &error));
    QVERIFY2(error.contains(path), qPrintable(error));

    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
}

void tst_TrendRing::linesBreakAtTheStaleRule_data()
{
    addSilenceRuleRows();
}

// The meter's pace, then a silence just as long as the stale-data display allows (joined) or
// 1 ms longer (broken), in second-wide and minute-wide columns. The pace lies before the span
// shown: the ring must look back for it.
void tst_TrendRing::linesBreakAtTheStaleRule()
{
    QFETCH(QList<qint64>, intervals);
    QFETCH(qint64, threshold);

    const QStringList fields { "20.5", "21.5", "22.5", "23.5", "24.5" };
    for (qint64 silence : { threshold, threshold + 1 }) {
        TrendRing ring;
        qint64 time = 1'700'000'000'000;
        ring.append(time, fields);
        for (qint64 interval : intervals)
            ring.append(time += interval, fields);
        const qint64 before = time;
        ring.append(before + silence, fields);

        for (qint64 columnMs : { 1000, 60'000 }) {
            const int columns = int(silence / columnMs) + 2;
            const qint64 from = before - columnMs + 1;
            const TrendSlice slice = ring.slice(from, from + columns * columnMs - 1, columns);
            const qint64 after = (before + silence - from) / columnMs;
            for (int channel = 0; channel < kTrendChannels; ++channel) {
                QVERIFY(slice.columns[channel][0].hasNumber());
                QVERIFY(slice.columns[channel][after].hasNumber());
                QVERIFY2(slice.columns[channel][after].breakBefore == (silence > threshold),
                    qPrintable(QStringLiteral("silence %1 ms, columns of %2 ms")
                                   .arg(silence)
                                   .arg(columnMs)));
            }
        }
    }
}

// Lines every 100 ms; T3 sends no number for 6 s (more than the 5 s the pace allows), T2 for
// 4 s. In minute-wide columns, T3's line breaks where its numbers come back, T2's does not.
void tst_TrendRing::channelWithoutNumbersBreaksInWideColumns()
{
    const qint64 start = 1'700'000'000'000;
    TrendRing ring;
    for (int step = 0; step < 1200; ++step) {
        const qint64 time = start + step * 100;
        const bool t2Missing = time >= start + 58'000 && time < start + 62'000;
        const bool t3Missing = time >= start + 57'000 && time < start + 63'000;
        ring.append(time, { "1.0", t2Missing ? "----" : "2.0", t3Missing ? "" : "3.0" });
    }

    const TrendSlice slice = ring.slice(start, start + 119'999, 2);
    QVERIFY(slice.columns[2][1].breakBefore);
    QVERIFY(!slice.columns[1][1].breakBefore);
    QVERIFY(!slice.columns[0][1].breakBefore);
}

// After the table is emptied the T1 rows read from it leave the trend; the run's own
// readings and the history file's stay, and the moment shows as a mark.
void tst_TrendRing::tableClearedDropsItsHistory()
{
    const qint64 start = 1'700'000'000'000;
    TrendRing ring;
    QList<QPair<qint64, double>> history;
    for (int second = 0; second < 10; ++second)
        history.append({ start + second * 1000, 10.0 });
    ring.addT1History(history);
    ring.addFileRows({ HistoryRow::ofLine(start - 1000, { "40" }) });
    for (int second = 10; second < 20; ++second)
        ring.append(start + second * 1000, { "50", "60" });

    ring.markTableCleared(start + 15'500);
    QList<double> t1;
    ring.forEachRow(
        start - 1000, start + 30'000, [&](const TrendRow &row) { t1.append(row.values[0]); });
    QCOMPARE(t1, QList<double> { 40.0 } + QList<double>(10, 50.0));

    const TrendSlice slice = ring.slice(start, start + 19'999, 20);
    QCOMPARE(slice.summary[0].min, 50.0);
    QVERIFY(!slice.columns[0][5].hasNumber());
    QCOMPARE(slice.clearMarks, std::vector<qint64> { start + 15'500 });
    QVERIFY(ring.slice(start, start + 15'499, 20).clearMarks.empty());

    // History read again after the clear would be the new table's: it is taken in.
    ring.addT1History({ { start + 5'000, 12.0 } });
    QCOMPARE(ring.slice(start, start + 19'999, 20).summary[0].min, 12.0);
}

// The legend prints as the meter writes: its own text for the newest value, its decimals for
// other numbers. The text is given only while the span reaches the newest reading.
void tst_TrendRing::legendKnowsTheMetersText()
{
    const qint64 start = 1'700'000'000'000;
    TrendRing ring;
    ring.append(start, { "-0.89", "20", "1,25", "7.0", "x" });
    ring.append(start + 1000, { "-4.0", "21", "+1,50", "----", "" });

    const TrendSlice live = ring.slice(start, start + 1000, 2);
    const QStringList texts { "-4.0", "21", "+1,50", "----", "" };
    const QList<int> decimals { 1, 0, 2, 1, -1 };
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        QCOMPARE(live.summary[channel].lastText, texts[channel]);
        QCOMPARE(live.summary[channel].decimals, decimals[channel]);
    }
    QVERIFY(ring.slice(start, start + 999, 2).summary[0].lastText.isEmpty());
}

// T1 rows of the table every 10 s, then the run's lines every 500 ms for 10 s, a silence of
// 20 s and lines again: the run's pace (5 s) breaks the line, not the table's (50 s).
void tst_TrendRing::tablesPaceNotTheRuns()
{
    const qint64 start = 1'700'000'000'000;
    TrendRing ring;
    QList<QPair<qint64, double>> history;
    for (int k = 0; k < 20; ++k)
        history.append({ start + k * 10'000, 10.0 });
    ring.addT1History(history);
    qint64 time = start + 200'000;
    for (; time < start + 210'000; time += 500)
        ring.append(time, { "20.0", "30.0" });
    const qint64 resumed = time + 20'000;
    ring.append(resumed, { "20.0", "30.0" });

    const TrendSlice slice = ring.slice(start + 200'000, start + 239'999, 40);
    const qint64 column = (resumed - start - 200'000) / 1000;
    QVERIFY(slice.columns[0][column].breakBefore);
    QVERIFY(slice.columns[1][column].breakBefore);
}

QTEST_GUILESS_MAIN(tst_TrendRing)
#include "tst_trendring.moc"
