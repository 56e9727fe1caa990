// SPDX-License-Identifier: MIT
#include "chaosreport.h"

#include <cstdio>

namespace {

// The label is left-aligned in 22 columns and the count right-aligned in 7. The extra text follows
// after three spaces, and only when there is some.
void printCount(const QString &label, qint64 value, const QString &more = {})
{
    std::printf("  %-22s %7lld%s%s\n", qPrintable(label), value, more.isEmpty() ? "" : "   ",
        qPrintable(more));
}

} // namespace

QStringList printReport(const ChaosRun &run, const ChaosPlan &plan)
{
    // Counts the planned faults per kind, to set beside what the run actually did. A kind gets "
    // (of N)" only when the two differ: a plan of 3 with 2 done prints the kind's name, then "2
    // (of 3)".
    std::array<int, kFaultKinds> planned = {};
    for (const Fault &fault : plan.faults)
        ++planned[int(fault.kind)];
    QStringList faults;
    for (int kind = 0; kind < kFaultKinds; ++kind) {
        const int done = run.faultsDone()[kind];
        faults << QStringLiteral("%1 %2%3")
                      .arg(faultName(FaultKind(kind)))
                      .arg(done)
                      .arg(done == planned[kind] ? QString()
                                                 : QStringLiteral(" (of %1)").arg(planned[kind]));
    }
    std::printf("  faults: %s\n", qPrintable(faults.join(QStringLiteral(", "))));
    std::printf("  logger started %d times\n", run.loggerStarts());

    const Verdict &v = run.verdict();
    printCount(QStringLiteral("lines sent"), v.sent,
        QStringLiteral("counted %1, apart %2 (logger down, meter unplugged, or within 1 s of the "
                       "port opening or closing)")
            .arg(v.counted)
            .arg(v.apart));
    printCount(QStringLiteral("stored"), v.stored,
        QStringLiteral("of them sent apart %1").arg(v.storedApart));
    printCount(QStringLiteral("lost, counted"), v.lostCounted);
    printCount(QStringLiteral("lost, apart"), v.lostApart);
    printCount(QStringLiteral("twice"), v.twice);
    printCount(QStringLiteral("refused sent"), v.refusedSent,
        QStringLiteral("counted %1, of them while the outbox could not be written %2")
            .arg(v.refusedCounted)
            .arg(v.refusedWhileFull));
    printCount(QStringLiteral("quarantined"), v.quarantined + v.quarantinedOther,
        QStringLiteral("refused %1, other %2").arg(v.quarantined).arg(v.quarantinedOther));
    // A negative windowExpected prints no note. Zero slack gives one expected number. Otherwise a
    // range is shown: expected 1000, slack 2 and crash slack 5 print "expected 998 to 1005".
    printCount(QStringLiteral("table rows"), v.rowsFound,
        v.windowExpected < 0 ? QString()
            : v.windowSlack + v.windowCrashSlack == 0
            ? QStringLiteral("expected %1 with Delete Cir").arg(v.windowExpected)
            : QStringLiteral("expected %1 to %2 with Delete Cir")
                  .arg(v.windowExpected - v.windowSlack)
                  .arg(v.windowExpected + v.windowCrashSlack));

    // The run's own violations come first, then the verdict's. The returned list is empty only
    // when both are.
    QStringList violations = run.runViolations();
    violations << v.violations;
    for (const QString &violation : std::as_const(violations))
        std::printf("  VIOLATION: %s\n", qPrintable(violation));
    return violations;
}
