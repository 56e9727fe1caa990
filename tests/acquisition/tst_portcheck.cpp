// SPDX-License-Identifier: MIT
#include <portcheck.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_PortCheck : public QObject
{
    Q_OBJECT
private slots:
    void missingGroup_data();
    void missingGroup();
};

void tst_PortCheck::missingGroup_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownGroup");
    QTest::addColumn<bool>("named");

    QTest::newRow("a group that may read and write, this process not in it")
        << 0660 << false << true;
    QTest::newRow("a group that may only read") << 0640 << false << false;
    QTest::newRow("this process's own group") << 0660 << true << false;
}

// Only a group that would give access is named: telling the operator to join one that
// would not help sends them the wrong way.
void tst_PortCheck::missingGroup()
{
    QFETCH(int, mode);
    QFETCH(bool, ownGroup);
    QFETCH(bool, named);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyFAKE"));
    QFile device(path);
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.close();
    const QByteArray name = QFile::encodeName(path);
    // nogroup: a group no test runner is in.
    const gid_t group = ownGroup ? ::getegid() : gid_t(65534);
    if (::chown(name.constData(), uid_t(-1), group) != 0)
        QSKIP("this user cannot give a file another group");
    QVERIFY(::chmod(name.constData(), mode_t(mode)) == 0);

    const struct group *entry = ::getgrgid(group);
    QVERIFY(entry);
    QCOMPARE(
        PortCheck::missingGroup(path), named ? QString::fromLocal8Bit(entry->gr_name) : QString());
}

QTEST_GUILESS_MAIN(tst_PortCheck)
#include "tst_portcheck.moc"
