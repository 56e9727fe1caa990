// SPDX-License-Identifier: MIT
#include <historyfile.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;
// A fixed "now", half a minute past a whole minute.
const qint64 kNowMs = QDateTime(QDate(2026, 12, 1), QTime(12, 0, 30), Qt::UTC).toMSecsSinceEpoch();

HistoryRow rowAt(qint64 timeMs, const HistoryRow::Values &values)
{
    HistoryRow row;
    row.timeMs = timeMs;
    row.min = row.max = row.last = values;
    return row;
}

QString describe(const HistoryRow::Values &values)
{
    QStringList texts;
    for (double value : values)
        texts << QString::number(value);
    return texts.join(QLatin1Char(' '));
}

#define COMPARE_VALUES(actual, expected) QCOMPARE(describe(actual), describe(expected))

qint64 sizeOnDisk(const QString &path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

} // namespace

class tst_HistoryFile : public QObject
{
    Q_OBJECT
private slots:
    void secondsBecomeMinutesThenGo();
    void boundedOverAFullPeriod();
    void readBackAfterReopening();
    void damagedFileSetAside_data();
    void damagedFileSetAside();
    void unwritablePlaceFails_data();
    void unwritablePlaceFails();

private:
    QTemporaryDir m_dir;
};

// A second older than 48 h joins its minute's row (ranges widened, the latest last values);
// a minute 31 days older than that is gone; seconds within 48 h stay seconds.
void tst_HistoryFile::secondsBecomeMinutesThenGo()
{
    HistoryFile file(m_dir.filePath(QStringLiteral("aging.sqlite")));
    QVERIFY2(file.open(), qPrintable(file.error()));
    const qint64 agedMinute = kNowMs - 2 * kDayMs - 3 * kMinuteMs - 30000; // a whole minute
    const qint64 justKept = kNowMs - 2 * kDayMs + kMinuteMs;
    QVERIFY(file.write({
        rowAt(kNowMs - 33 * kDayMs - 5 * kMinuteMs, { 9, 9, 9, 9, 9 }),
        rowAt(agedMinute + 1000, { 4, 10, 30, 1, kNaN }),
        rowAt(agedMinute + 20500, { 2, 12, 31, kNaN, kNaN }),
        rowAt(agedMinute + 40250, { 3, 11, kNaN, kNaN, kNaN }),
        rowAt(justKept, { 5, 5, 5, 5, 5 }),
        rowAt(kNowMs - 10000, { 6, 6, 6, 6, 6 }),
    }));
    QVERIFY2(file.age(kNowMs), qPrintable(file.error()));

    HistoryRows rows;
    QVERIFY(file.read(0, kNowMs, &rows));
    QCOMPARE(rows.size(), 3);
    const HistoryRow &minute = rows[0];
    QCOMPARE(minute.timeMs, agedMinute + 40250);
    COMPARE_VALUES(minute.min, (HistoryRow::Values { 2, 10, 30, 1, kNaN }));
    COMPARE_VALUES(minute.max, (HistoryRow::Values { 4, 12, 31, 1, kNaN }));
    COMPARE_VALUES(minute.last, (HistoryRow::Values { 3, 11, kNaN, kNaN, kNaN }));
    QCOMPARE(rows[1].timeMs, justKept);
    QCOMPARE(rows[2].timeMs, kNowMs - 10000);

    // Aging again changes nothing, and a read of part of the minute's time finds its row by
    // its last reading.
    QVERIFY(file.age(kNowMs));
    QVERIFY(file.read(agedMinute + 40000, agedMinute + 41000, &rows));
    QCOMPARE(rows.size(), 1);
    COMPARE_VALUES(rows[0].max, (HistoryRow::Values { 4, 12, 31, 1, kNaN }));
}

// 31 days and 48 hours of all five channels, written as the worker writes them and aged as it
// ages them: the file holds a row per minute and a row per second, and stays under 40 MB.
void tst_HistoryFile::boundedOverAFullPeriod()
{
    const QString path = m_dir.filePath(QStringLiteral("full.sqlite"));
    HistoryFile file(path);
    QVERIFY(file.open());
    const qint64 startMs = kNowMs - 33 * kDayMs - kHourMs;
    const qint64 secondsFromMs = kNowMs - 2 * kDayMs - kHourMs;
    std::vector<HistoryRow> batch;
    qint64 lastAgedMs = startMs;
    int step = 0;
    for (qint64 timeMs = startMs; timeMs <= kNowMs;
         timeMs += timeMs < secondsFromMs ? 30000 : 1000) {
        // Numbers that need all eight bytes, none alike: the largest rows there can be.
        const double base = 20.0 + std::sin(double(++step) / 1000.0);
        HistoryRow row = rowAt(timeMs + 123, { base, base + 0.1, base + 0.2, base + 0.3, -base });
        row.min[0] = base - 0.05;
        row.max[0] = base + 0.05;
        batch.push_back(row);
        if (batch.size() == 3600) {
            QVERIFY2(file.write(batch), qPrintable(file.error()));
            batch.clear();
        }
        if (timeMs - lastAgedMs >= kHourMs) {
            QVERIFY2(file.age(timeMs), qPrintable(file.error()));
            lastAgedMs = timeMs;
        }
    }
    QVERIFY(file.write(batch));
    QVERIFY(file.age(kNowMs));

    HistoryRows rows;
    QVERIFY(file.read(0, kNowMs, &rows));
    const qint64 seconds = std::count_if(rows.begin(), rows.end(),
        [](const HistoryRow &row) { return row.timeMs >= kNowMs - 2 * kDayMs - kMinuteMs; });
    QVERIFY2(std::abs(seconds - 2 * 24 * 3600) <= 60, qPrintable(QString::number(seconds)));
    QVERIFY2(std::abs(rows.size() - seconds - 31 * 24 * 60) <= 2,
        qPrintable(QString::number(rows.size() - seconds)));
    QVERIFY(rows.first().timeMs >= kNowMs - 33 * kDayMs - kMinuteMs);
    file.close();
    const qint64 bytes = sizeOnDisk(path);
    qInfo("history file with 48 h of seconds and 31 days of minutes: %lld bytes", bytes);
    QVERIFY2(bytes < 40 * 1000 * 1000, qPrintable(QString::number(bytes)));
}

// The rows of a second written twice merge; numbers and the channels without one come back
// as written when the file is opened again.
void tst_HistoryFile::readBackAfterReopening()
{
    const QString path = m_dir.filePath(QStringLiteral("reopen.sqlite"));
    const qint64 second = kNowMs - 5000;
    {
        HistoryFile file(path);
        QVERIFY(file.open());
        QVERIFY(file.write({ rowAt(second + 100, { kNaN, 1, 2.5, 3, 4 }) }));
        QVERIFY(file.write({ rowAt(second + 900, { 5, 0, kNaN, 7, 4 }),
            rowAt(second + 1000, { -1, -2, -3, -4, -5 }) }));
    }
    HistoryFile file(path);
    HistoryRows rows;
    QVERIFY2(file.read(second, kNowMs, &rows), qPrintable(file.error()));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].timeMs, second + 900);
    COMPARE_VALUES(rows[0].min, (HistoryRow::Values { 5, 0, 2.5, 3, 4 }));
    COMPARE_VALUES(rows[0].max, (HistoryRow::Values { 5, 1, 2.5, 7, 4 }));
    COMPARE_VALUES(rows[0].last, (HistoryRow::Values { 5, 0, kNaN, 7, 4 }));
    COMPARE_VALUES(rows[1].last, (HistoryRow::Values { -1, -2, -3, -4, -5 }));
}

void tst_HistoryFile::damagedFileSetAside_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "replace";
    QTest::newRow("pages overwritten") << "overwrite";
}

// A file SQLite cannot read is kept under another name, and a new one takes its place.
void tst_HistoryFile::damagedFileSetAside()
{
    QFETCH(QString, damage);
    const QString path = m_dir.filePath(damage + QStringLiteral(".sqlite"));
    {
        HistoryFile file(path);
        QVERIFY(file.open());
        std::vector<HistoryRow> rows;
        for (int i = 0; i < 2000; ++i)
            rows.push_back(rowAt(kNowMs - i * 1000, { 1.5, 2.5, 3.5, 4.5, double(i) }));
        QVERIFY(file.write(rows));
    }
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadWrite));
    if (damage == QLatin1String("replace")) {
        QVERIFY(raw.resize(0));
        raw.write(QByteArray(8192, 'x'));
    } else {
        QVERIFY(raw.seek(4096));
        raw.write(QByteArray(3 * 4096, '\xff'));
    }
    raw.close();

    HistoryFile file(path);
    QVERIFY2(file.open(), qPrintable(file.error()));
    QVERIFY(!file.setAsidePath().isEmpty());
    QVERIFY(QFileInfo::exists(file.setAsidePath()));
    HistoryRows rows;
    QVERIFY(file.read(0, kNowMs, &rows));
    QCOMPARE(rows.size(), 0);
    QVERIFY(file.write({ rowAt(kNowMs, { 1, 2, 3, 4, 5 }) }));
}

void tst_HistoryFile::unwritablePlaceFails_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::newRow("the file's name is a folder") << "history.sqlite";
    QTest::newRow("its folder is a file") << "folder";
}

// Root may write anywhere, so the places are made impossible rather than forbidden.
void tst_HistoryFile::unwritablePlaceFails()
{
    QFETCH(QString, blocker);
    QTemporaryDir dir;
    if (blocker == QLatin1String("folder")) {
        QFile file(dir.filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir(dir.path()).mkdir(blocker));
    }
    HistoryFile file(blocker == QLatin1String("folder")
            ? dir.filePath(QStringLiteral("folder/history.sqlite"))
            : dir.filePath(blocker));
    QVERIFY(!file.open());
    QVERIFY(!file.error().isEmpty());
    QVERIFY(!file.write({ rowAt(kNowMs, { 1, 2, 3, 4, 5 }) }));
}

QTEST_GUILESS_MAIN(tst_HistoryFile)
#include "tst_historyfile.moc"
