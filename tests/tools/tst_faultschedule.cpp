// SPDX-License-Identifier: MIT
// The chaos run's plan: the same for a seed, within the run, one fault at a time per thing,
// and only the faults the state folder's layer can take.
#include <faultschedule.h>

#include <QTest>

class tst_FaultSchedule : public QObject
{
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
};

void tst_FaultSchedule::plan_data()
{
    QTest::addColumn<bool>("lazyFs");
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("neither") << false << false;
    QTest::newRow("LazyFS only") << true << false;
    QTest::newRow("tmpfs only") << false << true;
    QTest::newRow("both") << true << true;
}

void tst_FaultSchedule::plan()
{
    QFETCH(bool, lazyFs);
    QFETCH(bool, tmpfs);
    constexpr qint64 kDurationMs = 600000;
    QSet<StateLayer> layers;
    for (quint64 seed = 1; seed <= 20; ++seed) {
        const ChaosPlan plan = drawPlan(seed, kDurationMs, { lazyFs, tmpfs });
        const ChaosPlan again = drawPlan(seed, kDurationMs, { lazyFs, tmpfs });
        QCOMPARE(again.layer, plan.layer);
        QCOMPARE(again.faults.size(), plan.faults.size());
        layers.insert(plan.layer);

        QSet<FaultKind> kinds;
        // When each thing is free again: the logger, the meter, the database with the disk.
        qint64 freeAt[3] = {};
        for (qsizetype i = 0; i < plan.faults.size(); ++i) {
            const Fault &fault = plan.faults[i];
            QCOMPARE(again.faults[i].atMs, fault.atMs);
            QVERIFY(fault.atMs > 0 && fault.atMs + fault.forMs <= kDurationMs - 1000);
            QVERIFY(i == 0 || plan.faults[i - 1].atMs <= fault.atMs);
            kinds.insert(fault.kind);
            const int lane = fault.kind == FaultKind::Kill || fault.kind == FaultKind::PowerCut ? 0
                : fault.kind == FaultKind::RefusedValue || fault.kind == FaultKind::Unplug      ? 1
                                                                                                : 2;
            QVERIFY2(fault.atMs >= freeAt[lane], qPrintable(faultName(fault.kind)));
            freeAt[lane] = fault.atMs + fault.forMs;
        }
        QCOMPARE(kinds.contains(FaultKind::PowerCut), plan.layer == StateLayer::LazyFs);
        QCOMPARE(kinds.contains(FaultKind::DiskFull), plan.layer == StateLayer::Tmpfs);
        for (const FaultKind kind : { FaultKind::Kill, FaultKind::DatabaseAway,
                 FaultKind::DatabaseHung, FaultKind::RefusedValue, FaultKind::Unplug })
            QVERIFY2(kinds.contains(kind), qPrintable(faultName(kind)));
    }
    // Where both layers are possible, the seeds share the runs between them.
    QCOMPARE(layers.size(), lazyFs && tmpfs ? 2 : 1);
    QVERIFY(layers.contains(lazyFs ? StateLayer::LazyFs
            : tmpfs                ? StateLayer::Tmpfs
                                   : StateLayer::Plain));
}

QTEST_GUILESS_MAIN(tst_FaultSchedule)
#include "tst_faultschedule.moc"
