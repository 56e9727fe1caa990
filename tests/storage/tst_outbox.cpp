// SPDX-License-Identifier: MIT
#include <outbox.h>

#include <pirolan/pirolanerror.h>

#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <filemode.h>
#include <sys/stat.h>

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
    void eachDatabaseGetsOnlyItsOwn();
    void earlierFormatWaitsForAnAssignment();
    void pendingDeleteMadeGoodAfterACrash_data();
    void pendingDeleteMadeGoodAfterACrash();
    void unreadableMarkIsNeverNothingInDoubt();
    void deletedFileTakesNoMoreWrites();
    void privateWhateverTheUmask();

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

// Statements remember the database they are for: a link to another one never sees them.
void tst_Outbox::eachDatabaseGetsOnlyItsOwn()
{
    const QString path = m_dir.filePath("targets.sqlite");
    Outbox outbox(path);
    outbox.open();
    outbox.setTarget("sqlite:/srv/a.sqlite");
    outbox.append({ store(1), store(2) });
    outbox.setTarget("sqlserver://db1:1433/Температура");
    outbox.append({ store(3) }, true);
    QCOMPARE(t1Of(outbox.head(10)), QStringList({ "3" }));
    QCOMPARE(outbox.count(), 1);
    outbox.delivered(outbox.inFlight());

    outbox.setTarget("sqlite:/srv/a.sqlite");
    QCOMPARE(outbox.count(), 2);
    QCOMPARE(outbox.inFlight(), 0); // the other database's mark is its own
    QCOMPARE(t1Of(outbox.head(10)), QStringList({ "1", "2" }));
    const auto summary = outbox.summary();
    QCOMPARE(summary.size(), std::size_t(1));
    QCOMPARE(summary.front().target, "sqlite:/srv/a.sqlite");
    QCOMPARE(summary.front().oldest, store(1).time);
    QCOMPARE(summary.front().newest, store(2).time);
}

// An outbox written before statements recorded their database: they are delivered nowhere
// until they are handed to one.
void tst_Outbox::earlierFormatWaitsForAnAssignment()
{
    const QString path = m_dir.filePath("earlier.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT "
                           "NOT NULL, time TEXT, t1 TEXT, attempts INTEGER NOT NULL DEFAULT 0)"));
        QVERIFY(query.exec("INSERT INTO outbox (kind, time, t1) VALUES ('store', "
                           "'2026-12-01T00:00:00.000', '7'), ('delete', NULL, NULL)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier");

    Outbox outbox(path);
    outbox.open();
    outbox.setTarget("sqlite:/srv/a.sqlite");
    QCOMPARE(outbox.count(), 0);
    QCOMPARE(outbox.summary().front().target, QString());
    QCOMPARE(outbox.summary().front().count, 2);
    QCOMPARE(t1Of(outbox.entriesFor(QString())), QStringList({ "7" }));
    QCOMPARE(outbox.assignUnknown("sqlite:/srv/a.sqlite"), 2);
    outbox.setTarget("sqlite:/srv/a.sqlite");
    QCOMPARE(t1Of(outbox.head(10)), QStringList({ "7", "del" }));
}

void tst_Outbox::pendingDeleteMadeGoodAfterACrash_data()
{
    QTest::addColumn<bool>("deleteStepRan");
    QTest::newRow("crash between the store and its delete") << false;
    QTest::newRow("crash after the delete step") << true;
}

// "Delete Cir" deletes 100 ms after the store: a crash between the two must not leave the
// table's window a row larger.
void tst_Outbox::pendingDeleteMadeGoodAfterACrash()
{
    QFETCH(bool, deleteStepRan);
    const QString path = m_dir.filePath(QStringLiteral("pending-%1.sqlite").arg(deleteStepRan));
    {
        Outbox outbox(path);
        outbox.open();
        outbox.setTarget("t");
        outbox.append({ store(1) }, false, true);
        if (deleteStepRan)
            outbox.append({ { Kind::DeleteOldest } }, false, false);
        outbox.delivered(outbox.lastId()); // the store reached the table before the crash
    }
    Outbox again(path);
    again.open();
    again.setTarget("t");
    again.settlePendingDelete();
    QCOMPARE(t1Of(again.head(10)), deleteStepRan ? QStringList() : QStringList({ "del" }));
    QVERIFY(!again.deletePending());
}

// A mark that cannot be read is not "no batch in doubt": a committed batch would go again.
void tst_Outbox::unreadableMarkIsNeverNothingInDoubt()
{
    const QString path = m_dir.filePath("unreadable.sqlite");
    Outbox outbox(path);
    outbox.open();
    outbox.append({ store(1) }, true);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "breaker");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("DROP TABLE state"));
        db.close();
    }
    QSqlDatabase::removeDatabase("breaker");
    QVERIFY_THROWS_EXCEPTION(PirolanError, outbox.inFlight());
}

// Appended into a deleted or replaced file, readings would be gone at the next start.
void tst_Outbox::deletedFileTakesNoMoreWrites()
{
    const QString path = m_dir.filePath("deleted.sqlite");
    Outbox outbox(path);
    outbox.open();
    outbox.append({ store(1) });
    QVERIFY(QFile::remove(path));
    QVERIFY_THROWS_EXCEPTION(PirolanError, outbox.append({ store(2) }));
    outbox.close();
    outbox.open(); // made anew
    outbox.append({ store(3) });
    QCOMPARE(t1Of(outbox.head(10)), QStringList({ "3" }));
}

void tst_Outbox::privateWhateverTheUmask()
{
    const mode_t before = ::umask(022);
    const auto restore = qScopeGuard([before] { ::umask(before); });
    const QString path = m_dir.filePath("private/outbox.sqlite");
    Outbox outbox(path);
    outbox.open();
    outbox.append({ store(1) });
    QCOMPARE(modeOf(m_dir.filePath("private")), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
    if (QFile::exists(path + "-wal"))
        QCOMPARE(modeOf(path + "-wal"), mode_t(0600));
}

QTEST_GUILESS_MAIN(tst_Outbox)
#include "tst_outbox.moc"
