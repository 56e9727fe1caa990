// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QTest>

// A meter's pace and the silence after it that the stale-data display and the trend's line
// breaks both allow: lines at these intervals (ms) after a first one, then the threshold.
inline void addSilenceRuleRows()
{
    QTest::addColumn<QList<qint64>>("intervals");
    QTest::addColumn<qint64>("threshold");
    QTest::newRow("no line at all") << QList<qint64> {} << qint64(5000);
    QTest::newRow("one line") << QList<qint64> { 300 } << qint64(5000);
    QTest::newRow("ten a second: at least 5 s") << QList<qint64>(30, 100) << qint64(5000);
    QTest::newRow("one every 2 s: 10 s") << QList<qint64>(10, 2000) << qint64(10000);
    // The median, not the mean: one long gap among quick lines does not stretch the rule.
    QTest::newRow("one gap among quick lines")
        << QList<qint64> { 1500, 1500, 1500, 7000, 1500, 1500 } << qint64(7500);
    // Only the last 20 count: a meter switched to a slower rate is judged by its new pace.
    QList<qint64> slower(30, 200);
    slower += QList<qint64>(20, 3000);
    QTest::newRow("the last 20 lines count") << slower << qint64(15000);
}
