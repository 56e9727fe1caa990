// SPDX-License-Identifier: MIT
#include <outbox.h>

#include <pirolan/pirolanerror.h>

#include <QTemporaryDir>
#include <QTest>

using Kind = TemperatureTable::Statement::Kind;

namespace {

TemperatureTable::Statement store(int i)
{
    return { Kind::Store, QStringLiteral("2026-12-12T10:00:00.%1").arg(i, 3, 10, QLatin1Char('0')),
        QString::number(i) };
}

QStringList t1Of(const std::vector<Outbox::Entry> &entries)
{
    QStringList t1;
    for (const Outbox::Entry &entry : entries)
        t1 << (entry.statement.kind == Kind::Store ? entry.statement.t1 : QStringLiteral("del"));
    return t1;
}

} // namespace

class tst_Outbox : public QObject
{
    Q_OBJECT
private slots:
    void keptAcrossRuns();
    void boundedBySize();
    void unwritableFolderIsNamed();

private:
    QTemporaryDir m_dir;
};

// What a run leaves is there, in order, for the next one, with the batch in doubt.
void tst_Outbox::keptAcrossRuns()
{
    const QString path = m_dir.filePath("a/b/outbox.sqlite");
    {
        Outbox outbox(path);
        outbox.open();
        outbox.append({ store(1), { Kind::DeleteOldest }, store(2) }, true);
        outbox.append({ store(3) });
        QCOMPARE(outbox.inFlight(), 3);
        outbox.delivered(1);
        QCOMPARE(outbox.count(), 3);
    }
    Outbox again(path);
    again.open();
    QCOMPARE(again.count(), 3);
    QCOMPARE(t1Of(again.head(10)), (QStringList { "del", "2", "3" }));
    QCOMPARE(t1Of(again.upTo(3)), (QStringList { "del", "2" }));
    // A delivery that reached the disk ends the doubt.
    QCOMPARE(again.inFlight(), 0);
    again.markInFlight(4);
    again.setAside(again.head(1).front(), "refused");
    QCOMPARE(again.setAsideCount(), 1);
    QCOMPARE(t1Of(again.head(10)), (QStringList { "2", "3" }));
}

// Past its limit the outbox drops its oldest statements and says how many.
void tst_Outbox::boundedBySize()
{
    Outbox outbox(m_dir.filePath("small.sqlite"), 64 * 1024);
    outbox.open();
    qint64 dropped = 0;
    for (int i = 0; i < 400; ++i) {
        std::vector<TemperatureTable::Statement> batch;
        for (int j = 0; j < 10; ++j)
            batch.push_back(store(i * 10 + j));
        dropped += outbox.append(batch);
    }
    QVERIFY(dropped > 0);
    QCOMPARE(outbox.count(), 4000 - dropped);
    // The newest are kept.
    QCOMPARE(outbox.head(std::size_t(outbox.count())).back().statement.t1, "3999");
    QCOMPARE(outbox.head(1).front().statement.t1, QString::number(dropped));
}

void tst_Outbox::unwritableFolderIsNamed()
{
    QFile blocker(m_dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    Outbox outbox(m_dir.filePath("blocker/outbox.sqlite"));
    try {
        outbox.open();
        QFAIL("opened");
    } catch (const EDatabaseError &error) {
        QVERIFY2(error.message().contains(m_dir.filePath("blocker/outbox.sqlite")),
            qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(tst_Outbox)
#include "tst_outbox.moc"
