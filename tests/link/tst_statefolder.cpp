// SPDX-License-Identifier: MIT
// The state folder in one process: created private, warned of when others may read it,
// held by one claim at a time. Two programs on one folder are in tests/logger and
// tests/app/state_folder.sh.
#include <statefolder.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filemode.h>

class tst_StateFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void missingFolderCreatedPrivate();
    void existingFolderWarnedOf_data();
    void existingFolderWarnedOf();
    void heldFolderRefusedUntilReleased();
    void folderThatCannotBeMade();
    void halfWrittenLockIsNobodys();

private:
    QTemporaryDir m_dir;
};

void tst_StateFolder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A usual desktop umask, which would leave new folders and files readable by everyone.
    ::umask(022);
}

// The folder and every missing one above it are 0700, the lock file 0600.
void tst_StateFolder::missingFolderCreatedPrivate()
{
    const QString path = m_dir.filePath(QStringLiteral("home/.local/state/pirolan"));
    StateFolder folder(path);
    QVERIFY(folder.claim());
    QVERIFY(folder.isLocked());
    QVERIFY2(folder.warnings().isEmpty(), qPrintable(folder.warnings().join('\n')));
    for (const char *made :
        { "home", "home/.local", "home/.local/state", "home/.local/state/pirolan" })
        QCOMPARE(modeOf(m_dir.filePath(QLatin1String(made))), mode_t(0700));
    QCOMPARE(modeOf(StateFolder::lockPath(path)), mode_t(0600));
}

void tst_StateFolder::existingFolderWarnedOf_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("private") << 0700 << false;
    QTest::newRow("readable by the group") << 0750 << true;
    QTest::newRow("readable by everyone") << 0755 << true;
    QTest::newRow("writable by everyone") << 0733 << true;
}

// An existing folder others may use is told of in the event log, and left as it is: its
// mode may be the administrator's choice.
void tst_StateFolder::existingFolderWarnedOf()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    const QString path = m_dir.filePath(QStringLiteral("existing-%1").arg(mode, 0, 8));
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    StateFolder folder(path);
    QVERIFY(folder.claim());
    QCOMPARE(folder.warnings().size(), warned ? 1 : 0);
    if (warned) {
        const QString warning = folder.warnings().first();
        QVERIFY2(warning.startsWith(QStringLiteral(" : Папка ") + path), qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("0%1").arg(mode, 0, 8)), qPrintable(warning));
    }
    QCOMPARE(modeOf(path), mode_t(mode));
}

// A second claim is refused with the folder and the holder's pid and program; once the
// holder is gone the folder is free again.
void tst_StateFolder::heldFolderRefusedUntilReleased()
{
    const QString path = m_dir.filePath(QStringLiteral("held"));
    auto holder = std::make_unique<StateFolder>(path);
    QVERIFY(holder->claim());

    StateFolder second(path);
    QVERIFY(!second.claim());
    QVERIFY(!second.isLocked());
    const QString refusal = second.refusal();
    QVERIFY2(refusal.contains(path), qPrintable(refusal));
    const QString holderText
        = QStringLiteral("(pid %1, %2)")
              .arg(QCoreApplication::applicationPid())
              .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QVERIFY2(refusal.contains(holderText), qPrintable(refusal + " / " + holderText));

    holder.reset();
    QVERIFY(second.claim());
    QVERIFY(second.refusal().isEmpty());
}

// A folder that cannot be made is no reason to refuse: the outbox says what fails.
void tst_StateFolder::folderThatCannotBeMade()
{
    const QString file = m_dir.filePath(QStringLiteral("a-file"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    StateFolder folder(file + QStringLiteral("/state"));
    QVERIFY(folder.claim());
    QVERIFY(!folder.isLocked());
    QCOMPARE(folder.warnings().size(), 1);
    QVERIFY2(folder.warnings().first().startsWith(QStringLiteral(" : Папка ")),
        qPrintable(folder.warnings().first()));
}

// A lock file written while its disk was full names nobody: it holds nobody's folder.
void tst_StateFolder::halfWrittenLockIsNobodys()
{
    const QString path = m_dir.filePath("half-written");
    QVERIFY(QDir().mkpath(path));
    QFile lock(StateFolder::lockPath(path));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    QVERIFY(lock.setFileTime(
        QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    lock.close();
    StateFolder folder(path);
    QVERIFY2(folder.claim(), qPrintable(folder.refusal()));
    QVERIFY(folder.isLocked());
}

QTEST_GUILESS_MAIN(tst_StateFolder)
#include "tst_statefolder.moc"
