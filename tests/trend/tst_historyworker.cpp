// SPDX-License-Identifier: MIT
// The worker is driven here on the test's own thread; the link's tests run it on its thread.
#include <historyworker.h>
#include <smalldisk.h>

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
    void unwritableFileToldOnceAndTriedAgain_data();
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

void tst_HistoryWorker::unwritableFileToldOnceAndTriedAgain_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("reason");
    QTest::newRow("its folder is a file") << "file"
                                          << "нет папки или прав на запись";
    QTest::newRow("its file system is full") << "full"
                                             << "диск заполнен";
}

// A file that cannot be written is told once, however often it is tried; once it can be
// written again, that is told, and the seconds that waited meanwhile are in it.
void tst_HistoryWorker::unwritableFileToldOnceAndTriedAgain()
{
    QFETCH(QString, blocker);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath(QStringLiteral("small")));
    const QString folder = blocker == QLatin1String("full") ? disk.filePath(QStringLiteral("state"))
                                                            : dir.filePath(QStringLiteral("state"));
    const QString path = folder + QStringLiteral("/history.sqlite");
    if (blocker == QLatin1String("full")) {
        if (!disk.mounted())
            QSKIP("mounting a small file system needs root");
        QVERIFY(QDir().mkdir(folder));
    } else {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    HistoryWorker worker;
    QSignalSpy unavailable(&worker, &HistoryWorker::unavailable);
    QSignalSpy back(&worker, &HistoryWorker::availableAgain);
    const qint64 startMs = localMs(10, 0, 0, 0);
    worker.setClock([startMs] { return startMs + 60000; });
    worker.setTimings({ 10, 10, 150 });
    worker.useFile(path);
    if (blocker == QLatin1String("full"))
        disk.fill(); // the file is there, its next pages are not
    for (int i = 0; i < 200; ++i) {
        worker.add(startMs + i * 1000, fields("1.25 2.5 3.75 4.125 5.0625"));
        if (i % 10 == 0)
            QTest::qWait(20);
    }
    QTRY_COMPARE(unavailable.size(), 1);
    QCOMPARE(unavailable[0][0].toString(), path);
    QVERIFY2(
        unavailable[0][1].toString().contains(reason), qPrintable(unavailable[0][1].toString()));
    QTest::qWait(400); // tried again meanwhile
    QCOMPARE(unavailable.size(), 1);

    if (blocker == QLatin1String("full")) {
        disk.free();
    } else {
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkdir(folder));
    }
    QTRY_COMPARE(back.size(), 1);
    worker.finish();
    HistoryFile file(path);
    HistoryRows rows;
    QVERIFY(file.read(startMs, startMs + 1000000, &rows));
    QCOMPARE(rows.size(), 200);
    QCOMPARE(unavailable.size(), 1);
}

QTEST_GUILESS_MAIN(tst_HistoryWorker)
#include "tst_historyworker.moc"
