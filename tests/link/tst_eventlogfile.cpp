// SPDX-License-Identifier: MIT
#include <eventlogfile.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filemode.h>

class tst_EventLogFile : public QObject
{
    Q_OBJECT
private slots:
    void rotatesAndKeepsTheNewest_data();
    void rotatesAndKeepsTheNewest();
};

void tst_EventLogFile::rotatesAndKeepsTheNewest_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("files"); // expected on disk afterwards
    // Lines of 20 bytes, 100 bytes a file: five lines fill one.
    QTest::newRow("under the size") << 4 << 1;
    QTest::newRow("one rotation") << 7 << 2;
    QTest::newRow("more rotations than files kept") << 60 << 3;
}

// The file turns over at its size, the oldest generation goes, and reading the generations
// from the oldest gives the newest lines in order, each once. Every file and the folder made
// for them are their user's alone, under a umask that would let everyone read them.
void tst_EventLogFile::rotatesAndKeepsTheNewest()
{
    QFETCH(int, lines);
    QFETCH(int, files);
    ::umask(022);
    QTemporaryDir dir;
    EventLogFile log(dir.filePath("state/events.log"), 100, 3);
    QStringList written;
    for (int i = 0; i < lines; ++i) {
        written << QStringLiteral("line %1 : Связь").arg(i, 4, 10, QLatin1Char('0'));
        log.append(written.last());
    }
    QStringList kept;
    int onDisk = 0;
    for (int n = 3; n >= 0; --n) {
        QFile file(log.generation(n));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++onDisk;
        QVERIFY2(file.size() <= 100 + 40, qPrintable(file.fileName()));
        QCOMPARE(modeOf(file.fileName()), mode_t(0600));
        kept += QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QCOMPARE(onDisk, files);
    QCOMPARE(modeOf(dir.filePath("state")), mode_t(0700));
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept, written.mid(written.size() - kept.size()));
    if (files < 3)
        QCOMPARE(kept, written);
}

QTEST_GUILESS_MAIN(tst_EventLogFile)
#include "tst_eventlogfile.moc"
