// SPDX-License-Identifier: MIT
// The worker is driven here on the test's own thread; the link's tests run it on its thread.
#include <historyworker.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fixed local wall time, so that the file's times read the same in any time zone.
qint64 localMs(int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(2026, 12, 1), QTime(hour, minute, second, msec)).toMSecsSinceEpoch();
}

QStringList fields(const char *line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '));
}

} // namespace

class tst_HistoryWorker : public QObject
{
    Q_OBJECT
private slots:
    void csvOfAChosenPeriod_data();
    void csvOfAChosenPeriod();
    void unwritableFileToldOnceAndTriedAgain();
};

void tst_HistoryWorker::csvOfAChosenPeriod_data()
{
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<QStringList>("rows");

    const QString second1 = QStringLiteral("2026-12-01 10:00:01.900;0,5;3;;4;5");
    const QString second2 = QStringLiteral("2026-12-01 10:00:02.100;1,25;;-7;4;5");
    const QString minuteLater = QStringLiteral("2026-12-01 10:01:02.000;2;2;2;2;2");
    QTest::newRow("everything") << localMs(10, 0, 0, 0) << localMs(11, 0, 0, 0)
                                << QStringList { second1, second2, minuteLater };
    QTest::newRow("from the second second on")
        << localMs(10, 0, 2, 0) << localMs(11, 0, 0, 0) << QStringList { second2, minuteLater };
    QTest::newRow("a row whose last reading is past the end is left out")
        << localMs(10, 0, 0, 0) << localMs(10, 0, 1, 899) << QStringList {};
    QTest::newRow("nothing in the period")
        << localMs(9, 0, 0, 0) << localMs(9, 30, 0, 0) << QStringList {};
}

// Lines of one second become one row with its last line's values; the CSV holds the rows of
// the period asked for, with empty fields where a channel had no number.
void tst_HistoryWorker::csvOfAChosenPeriod()
{
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(QStringList, rows);
    QTemporaryDir dir;
    HistoryWorker worker;
    worker.setClock([] { return localMs(11, 0, 0, 0); });
    QSignalSpy saved(&worker, &HistoryWorker::csvSaved);
    worker.useFile(dir.filePath(QStringLiteral("history.sqlite")));
    worker.add(localMs(10, 0, 1, 200), fields("1.5 2 x 4 5"));
    worker.add(localMs(10, 0, 1, 900), fields("0.5 3 - 4 5"));
    worker.add(localMs(10, 0, 2, 100), fields("1,25 E 7e-0 4 5"));
    worker.add(localMs(10, 0, 2, 100), fields("1,25 E -7 4 5"));
    worker.add(localMs(10, 1, 2, 0), fields("2 2 2 2 2"));

    const QString csv = dir.filePath(QStringLiteral("period.csv"));
    worker.saveCsv(csv, fromMs, toMs);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0][1].toString(), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith("\xEF\xBB\xBF"));
    QStringList lines = QString::fromUtf8(content.mid(3)).split(QLatin1Char('\n'));
    QCOMPARE(lines.takeFirst(), QStringLiteral("Время;T1;T2;T3;T4;T5"));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines, rows);
}

// A file that cannot be written is told once, however often it is tried; once it can be
// written again, that is told, and the seconds that waited meanwhile are in it.
void tst_HistoryWorker::unwritableFileToldOnceAndTriedAgain()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state"));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    HistoryWorker worker;
    QSignalSpy unavailable(&worker, &HistoryWorker::unavailable);
    QSignalSpy back(&worker, &HistoryWorker::availableAgain);
    QSignalSpy read(&worker, &HistoryWorker::rowsRead);
    const qint64 startMs = localMs(10, 0, 0, 0);
    worker.setClock([startMs] { return startMs + 60000; });
    worker.setTimings({ 10, 10, 150 });
    worker.useFile(folder + QStringLiteral("/history.sqlite"));
    worker.add(startMs, fields("1 2 3 4 5"));
    QTRY_COMPARE(unavailable.size(), 1);
    QCOMPARE(unavailable[0][0].toString(), folder + QStringLiteral("/history.sqlite"));
    QVERIFY(!unavailable[0][1].toString().isEmpty());
    for (int i = 1; i < 20; ++i) {
        worker.add(startMs + i * 1000, fields("1 2 3 4 5"));
        QTest::qWait(20);
    }
    QCOMPARE(unavailable.size(), 1);

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    QTRY_COMPARE(back.size(), 1);
    worker.finish();
    HistoryFile file(folder + QStringLiteral("/history.sqlite"));
    HistoryRows rows;
    QVERIFY(file.read(startMs, startMs + 60000, &rows));
    QCOMPARE(rows.size(), 20);
    QCOMPARE(unavailable.size(), 1);
}

QTEST_GUILESS_MAIN(tst_HistoryWorker)
#include "tst_historyworker.moc"
