// SPDX-License-Identifier: MIT
#include "faultschedule.h"

#include <algorithm>
#include <random>

namespace {

// Uniform in [low, high] from the raw generator: the standard distributions differ between
// libraries, and a seed must give the same plan everywhere.
qint64 between(std::mt19937_64 &random, qint64 low, qint64 high)
{
    return low + qint64(random() % quint64(high - low + 1));
}

// One thing's faults in turn: a quiet gap, a fault, its length, and again.
struct Lane
{
    QList<FaultKind> kinds;
    qint64 gapLowMs;
    qint64 gapHighMs;
    qint64 lengthLowMs;
    qint64 lengthHighMs;
};

void drawLane(std::mt19937_64 &random, const Lane &lane, qint64 endMs, QList<Fault> &faults)
{
    if (lane.kinds.isEmpty())
        return;
    qint64 at = 0;
    for (;;) {
        at += between(random, lane.gapLowMs, lane.gapHighMs);
        const FaultKind kind = lane.kinds[int(between(random, 0, lane.kinds.size() - 1))];
        const qint64 length = kind == FaultKind::RefusedValue
            ? 0
            : between(random, lane.lengthLowMs, lane.lengthHighMs);
        if (at + length > endMs)
            return;
        faults.append({ kind, at, length });
        at += length;
    }
}

} // namespace

QString faultName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Kill:
        return QStringLiteral("kill -9");
    case FaultKind::PowerCut:
        return QStringLiteral("power cut");
    case FaultKind::DatabaseAway:
        return QStringLiteral("database away");
    case FaultKind::DatabaseHung:
        return QStringLiteral("database hung");
    case FaultKind::RefusedValue:
        return QStringLiteral("refused value");
    case FaultKind::Unplug:
        return QStringLiteral("meter unplugged");
    case FaultKind::DiskFull:
        return QStringLiteral("disk full");
    }
    return {};
}

QString layerName(StateLayer layer)
{
    switch (layer) {
    case StateLayer::Plain:
        return QStringLiteral("a plain folder");
    case StateLayer::Tmpfs:
        return QStringLiteral("a small tmpfs");
    case StateLayer::LazyFs:
        return QStringLiteral("LazyFS");
    }
    return {};
}

ChaosPlan drawPlan(quint64 seed, qint64 durationMs, const ChaosCapabilities &capabilities)
{
    std::mt19937_64 random(seed);
    ChaosPlan plan;
    // Drawn first, whatever the machine allows, so the rest of the plan does not shift.
    const bool preferLazyFs = random() % 2 == 0;
    if (capabilities.lazyFs && (preferLazyFs || !capabilities.tmpfs))
        plan.layer = StateLayer::LazyFs;
    else if (capabilities.tmpfs)
        plan.layer = StateLayer::Tmpfs;

    // The last second is quiet: what the faults left behind settles before the lines stop.
    const qint64 endMs = durationMs - 1000;
    Lane logger { { FaultKind::Kill }, 2000, 6000, 200, 2500 };
    if (plan.layer == StateLayer::LazyFs)
        logger.kinds.append(FaultKind::PowerCut);
    const Lane meter { { FaultKind::RefusedValue, FaultKind::Unplug }, 1000, 5000, 500, 3000 };
    // A full disk while the database is away would leave the readings nowhere to go but
    // memory, which no program keeps through a kill: the two take turns.
    Lane storage { { FaultKind::DatabaseAway, FaultKind::DatabaseHung }, 1000, 5000, 1000, 6000 };
    if (plan.layer == StateLayer::Tmpfs)
        storage.kinds.append(FaultKind::DiskFull);
    drawLane(random, logger, endMs, plan.faults);
    drawLane(random, meter, endMs, plan.faults);
    drawLane(random, storage, endMs, plan.faults);
    std::stable_sort(plan.faults.begin(), plan.faults.end(),
        [](const Fault &a, const Fault &b) { return a.atMs < b.atMs; });
    return plan;
}
