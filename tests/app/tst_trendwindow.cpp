// SPDX-License-Identifier: MIT
#include <trendplot.h>
#include <trendring.h>
#include <trendtexts.h>
#include <trendviewport.h>
#include <trendwindow.h>
#include <whenshown.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

// The hour before kNow at 10,000 readings: T1 a slow wave with one spike and one dip,
// T2 steady, T3 never a number, T4 and T5 absent.
void feedHour(TrendRing &ring)
{
    constexpr int kReadings = 10'000;
    for (int i = 0; i < kReadings; ++i) {
        const qint64 time = kNow - 3600 * 1000 + qint64(i + 1) * 3600 * 1000 / kReadings;
        QString t1 = QString::number(20 + 2.5 * std::sin(i / 800.0), 'f', 2);
        if (i == 5000)
            t1 = QStringLiteral("25.5");
        else if (i == 7000)
            t1 = QStringLiteral("15");
        else if (i == kReadings - 1)
            t1 = QStringLiteral("21.25");
        ring.append(time, { t1, QStringLiteral("30"), QStringLiteral("----") });
    }
}

bool near(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green())
        + std::abs(qBlue(pixel) - colour.blue())
        < 60;
}

// How many pixel columns of the plotting area show the channel's colour.
int columnsShowing(const QImage &image, const QRect &area, int channel)
{
    const QColor colour = TrendPlot::channelColour(channel);
    int columns = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (near(image.pixel(x, y), colour)) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

} // namespace

class tst_TrendWindow : public QObject
{
    Q_OBJECT
private slots:
    void rendersTenThousandReadings();
    void redrawRateBounded_data();
    void redrawRateBounded();
    void csvOfAChosenPeriod();
    void silenceDrawnAsBreak_data();
    void silenceDrawnAsBreak();
    void legendFormat_data();
    void legendFormat();
    void hiddenChannelLeavesAxisAndCrosshair();
    void hoverValueAtColumn_data();
    void hoverValueAtColumn();
    void zoomAndPanKeepPointersTime_data();
    void zoomAndPanKeepPointersTime();
    void wheelDragAndNow();
    void tableClearedMarkDrawn();
};

void tst_TrendWindow::rendersTenThousandReadings()
{
    TrendRing ring;
    feedHour(ring);
    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *plot = window.findChild<TrendPlot *>();
    QVERIFY(plot);
    const QImage image = plot->grab().toImage();
    const QRect area = plot->plotArea();
    QVERIFY2(columnsShowing(image, area, 0) > area.width() * 9 / 10,
        qPrintable(QString::number(columnsShowing(image, area, 0))));
    QVERIFY(columnsShowing(image, area, 1) > area.width() * 9 / 10);
    QCOMPARE(columnsShowing(image, area, 2), 0);

    const auto legend = [&window](int channel) {
        return window.findChild<QLabel *>(QStringLiteral("legendT%1").arg(channel))->text();
    };
    QCOMPARE(legend(1), QStringLiteral("T1  21.25\nмин 15.00  макс 25.50"));
    QCOMPARE(legend(3), QStringLiteral("T3  ----\nмин —  макс —"));
}

void tst_TrendWindow::redrawRateBounded_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    QTest::newRow("shown: about ten a second, at least one") << false << 1 << 11;
    QTest::newRow("closed: none") << true << 0 << 0;
}

// Readings as fast as they can be fed for a second, each announced: the plot redraws no more
// than about ten times whatever the rate, and not at all once the window is closed.
void tst_TrendWindow::redrawRateBounded()
{
    QFETCH(bool, closed);
    QFETCH(int, fewest);
    QFETCH(int, most);

    TrendRing ring;
    TrendWindow window(ring);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (closed)
        window.close();
    QCoreApplication::processEvents();

    const int before = window.repaintCount();
    const QStringList fields { "21.5", "22.5", "23.5", "24.5", "25.5" };
    qint64 readings = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 1000) {
        ring.append(QDateTime::currentMSecsSinceEpoch(), fields);
        window.dataChanged();
        QCoreApplication::processEvents();
        ++readings;
    }
    const int repaints = window.repaintCount() - before;
    QVERIFY2(repaints >= fewest && repaints <= most,
        qPrintable(QStringLiteral("%1 repaints for %2 readings").arg(repaints).arg(readings)));
}

// "Сохранить CSV" asks for the period first, offering the span shown; the period chosen, not
// the span, goes to whoever writes the file.
void tst_TrendWindow::csvOfAChosenPeriod()
{
    TrendRing ring;
    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    QList<QList<qint64>> asked;
    QString askedPath;
    window.setCsvSaver(
        [&](const QString &path, qint64 fromMs, qint64 toMs) {
            askedPath = path;
            asked.append({ fromMs, toMs });
        },
        33LL * 24 * 3600 * 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("period.csv"));
    QDateTime offeredFrom;
    QDateTime offeredTo;
    const QDateTime chosenFrom = QDateTime::fromMSecsSinceEpoch(kNow).addDays(-20);
    whenShown<QDialog>([&](QDialog *period) {
        auto *from = period->findChild<QDateTimeEdit *>(QStringLiteral("dtFrom"));
        auto *to = period->findChild<QDateTimeEdit *>(QStringLiteral("dtTo"));
        offeredFrom = from->dateTime();
        offeredTo = to->dateTime();
        from->setDateTime(chosenFrom.addSecs(3600 * 24 * 30)); // after its end: not allowed
        auto *ok = period->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        if (ok->isEnabled())
            return period->reject();
        from->setDateTime(chosenFrom);
        // Typed into the name field: a selection may be redone once the folder is read.
        whenShown<QFileDialog>([&](QFileDialog *files) {
            files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            static_cast<QDialog *>(files)->accept();
        });
        ok->click();
    });
    window.findChild<QPushButton *>(QStringLiteral("btnSaveCsv"))->click();
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(offeredTo.toMSecsSinceEpoch(), kNow / 1000 * 1000);
    QCOMPARE(offeredFrom.toMSecsSinceEpoch(), kNow - 3600 * 1000);
    QCOMPARE(asked[0][0], chosenFrom.toMSecsSinceEpoch() / 1000 * 1000);
    QCOMPARE(asked[0][1], kNow / 1000 * 1000 + 999);
    QCOMPARE(askedPath, path);
}

void tst_TrendWindow::silenceDrawnAsBreak_data()
{
    QTest::addColumn<int>("spanIndex");
    QTest::addColumn<qint64>("holeMs");
    QTest::newRow("10 min, a silence of 1 min") << 0 << qint64(60'000);
    QTest::newRow("1 h, a silence of 6 min") << 1 << qint64(360'000);
    QTest::newRow("24 h, a silence of 2 h") << 3 << qint64(2 * 3600'000);
}

// A reading a second for the whole span but a silence in the middle: no pixel of the line
// within the silence, whatever the width of a column.
void tst_TrendWindow::silenceDrawnAsBreak()
{
    QFETCH(int, spanIndex);
    QFETCH(qint64, holeMs);

    TrendRing ring;
    const qint64 spanMs = 24 * 3600'000;
    const qint64 holeFrom = kNow - 3 * holeMs;
    for (qint64 time = kNow - spanMs + 1000; time <= kNow; time += 1000) {
        if (time < holeFrom || time >= holeFrom + holeMs)
            ring.append(time, { QStringLiteral("20.0") });
    }
    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *cbSpan = window.findChild<QComboBox *>(QStringLiteral("cbSpan"));
    cbSpan->setCurrentIndex(spanIndex);

    auto *plot = window.findChild<TrendPlot *>();
    const QRect area = plot->plotArea();
    const QImage image = plot->grab().toImage();
    const qint64 fromMs = kNow - window.viewport().spanMs() + 1;
    const auto xOf = [&](qint64 time) {
        return area.left() + int((time - fromMs) * area.width() / window.viewport().spanMs());
    };
    const QRect hole(
        xOf(holeFrom) + 2, area.top(), xOf(holeFrom + holeMs) - xOf(holeFrom) - 4, area.height());
    QVERIFY(hole.width() >= 4);
    QCOMPARE(columnsShowing(image, hole, 0), 0);
    // The line is there before the silence (all but the columns next to its edges).
    QVERIFY(columnsShowing(
                image, QRect(area.left(), area.top(), hole.left() - area.left(), area.height()), 0)
        >= hole.left() - area.left() - 4);
}

void tst_TrendWindow::legendFormat_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("entry");
    QTest::newRow("the meter's text, its one decimal")
        << QStringList { "-0.9", "-4.0" } << QStringLiteral("T1  -4.0\nмин -4.0  макс -0.9");
    QTest::newRow("two decimals, a float's noise not shown") << QStringList { "25.03", "21",
        "-0.25" } << QStringLiteral("T1  -0.25\nмин -0.25  макс 25.03");
    QTest::newRow("no decimals") << QStringList { "7", "-3" }
                                 << QStringLiteral("T1  -3\nмин -3  макс 7");
    QTest::newRow("decimal comma and sign as sent")
        << QStringList { "1,5", "+2,5" } << QStringLiteral("T1  +2,5\nмин 1.5  макс 2.5");
    QTest::newRow("newest not a number")
        << QStringList { "20.5", "----" } << QStringLiteral("T1  ----\nмин 20.5  макс 20.5");
    QTest::newRow("nothing yet") << QStringList {} << QStringLiteral("T1  —\nмин —  макс —");
}

// Each field is T1 of a reading a second apart, the last at kNow.
void tst_TrendWindow::legendFormat()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, entry);

    TrendRing ring;
    for (qsizetype i = 0; i < fields.size(); ++i)
        ring.append(kNow - (fields.size() - 1 - i) * 1000, { fields[i] });
    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    window.show();
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("legendT1"))->text(), entry);
}

// T1 between -5 and 1, T2 at 60: with T2 hidden the axis fits T1 with a small margin, T2 is
// not drawn and the crosshair leaves it out.
void tst_TrendWindow::hiddenChannelLeavesAxisAndCrosshair()
{
    TrendRing ring;
    for (int second = 0; second < 3600; ++second) {
        const double t1 = -5 + 6.0 * second / 3599;
        ring.append(kNow - (3599 - second) * 1000,
            { QString::number(t1, 'f', 1), QStringLiteral("60.0"), QStringLiteral("20") });
    }
    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *plot = window.findChild<TrendPlot *>();
    QVERIFY(plot->valueRange().second >= 60);

    QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("legendEntryT2")), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("legendEntryT3")), Qt::LeftButton);
    const auto [low, high] = plot->valueRange();
    QVERIFY2(low <= -5 && low >= -6 && high >= 1 && high <= 2,
        qPrintable(QStringLiteral("%1 … %2").arg(low).arg(high)));
    const QImage image = plot->grab().toImage();
    QCOMPARE(columnsShowing(image, plot->plotArea(), 1), 0);
    QVERIFY(columnsShowing(image, plot->plotArea(), 0) > plot->plotArea().width() / 2);

    // The pointer over the last column: the newest reading's second.
    const QRect area = plot->plotArea();
    QTest::mouseMove(plot, QPoint(area.right(), area.center().y()));
    QTRY_VERIFY(!plot->hoverLines().isEmpty());
    const QString time = QDateTime::fromMSecsSinceEpoch(kNow).toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(plot->hoverLines(), (QStringList { time, "T1  1.0", "T4  —", "T5  —" }));

    QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("legendEntryT2")), Qt::LeftButton);
    QCOMPARE(plot->hoverLines(), (QStringList { time, "T1  1.0", "T2  60.0", "T4  —", "T5  —" }));
    QVERIFY(plot->valueRange().second >= 60);
}

void tst_TrendWindow::zoomAndPanKeepPointersTime_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("factor");
    QTest::addColumn<qint64>("spanMs");
    QTest::newRow("closer, pointer in the middle") << 0.5 << 0.8 << qint64(48 * 60'000);
    QTest::newRow("closer, pointer at the left edge") << 0.0 << 0.5 << qint64(30 * 60'000);
    QTest::newRow("farther, pointer a quarter in") << 0.25 << 2.0 << qint64(120 * 60'000);
    QTest::newRow("no closer than a minute") << 0.3 << 0.001 << TrendViewport::kShortestSpanMs;
}

// From an hour that ends an hour ago: the time under the pointer stays under it; a drag by
// a share of the width moves the times by that share of the span; reaching now goes live.
void tst_TrendWindow::zoomAndPanKeepPointersTime()
{
    QFETCH(double, fraction);
    QFETCH(double, factor);
    QFETCH(qint64, spanMs);

    TrendViewport view(3600'000);
    view.panBy(-1.0, kNow);
    QVERIFY(!view.isLive());
    const auto timeAt
        = [&](double at) { return double(view.fromMs(kNow)) + at * double(view.spanMs()); };
    const double pointer = timeAt(fraction);
    view.zoomAround(fraction, factor, kNow);
    QCOMPARE(view.spanMs(), spanMs);
    QVERIFY2(std::abs(timeAt(fraction) - pointer) <= 1,
        qPrintable(QString::number(timeAt(fraction) - pointer)));

    const double before = timeAt(fraction);
    view.panBy(-0.25, kNow);
    QVERIFY(std::abs(timeAt(fraction) - (before - 0.25 * double(spanMs))) <= 1);
    view.panBy(1e6, kNow);
    QVERIFY(view.isLive());
    QCOMPARE(view.toMs(kNow + 5), kNow + 5);
}

// The wheel over the plot zooms, a drag pans and leaves the live edge, "Сейчас" returns to it;
// the span list shows a span it does not offer in its place.
void tst_TrendWindow::wheelDragAndNow()
{
    TrendRing ring;
    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *plot = window.findChild<TrendPlot *>();
    auto *btnNow = window.findChild<QPushButton *>(QStringLiteral("btnNow"));
    auto *cbSpan = window.findChild<QComboBox *>(QStringLiteral("cbSpan"));
    QCOMPARE(cbSpan->currentText(), QStringLiteral("1 ч"));
    QVERIFY(!btnNow->isEnabled());

    const QRect area = plot->plotArea();
    const QPointF at(area.right() + 1, area.center().y());
    QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    QCOMPARE(window.viewport().spanMs(), qint64(48 * 60'000));
    QVERIFY(window.viewport().isLive()); // zoomed around the right edge, which is now
    QCOMPARE(cbSpan->currentIndex(), -1);
    QCOMPARE(cbSpan->placeholderText(), QStringLiteral("48 мин"));

    QTest::mousePress(plot, Qt::LeftButton, {}, area.center());
    QTest::mouseMove(plot, area.center() + QPoint(area.width() / 4, 0));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, area.center() + QPoint(area.width() / 4, 0));
    QVERIFY(!window.viewport().isLive());
    QVERIFY(std::abs(window.viewport().toMs(kNow) - (kNow - 12 * 60'000)) < 10'000);
    QVERIFY(btnNow->isEnabled());

    btnNow->click();
    QVERIFY(window.viewport().isLive());
    QVERIFY(!btnNow->isEnabled());
    cbSpan->setCurrentIndex(0);
    QCOMPARE(window.viewport().spanMs(), qint64(10 * 60'000));
    QCOMPARE(cbSpan->currentText(), QStringLiteral("10 мин"));
}

// The moment the table was emptied shows as a line across the plot; T1 read from the table
// before it is gone, the run's own T1 stays.
void tst_TrendWindow::tableClearedMarkDrawn()
{
    TrendRing ring;
    QList<QPair<qint64, double>> history;
    for (int second = 600; second > 300; --second)
        history.append({ kNow - second * 1000, 10.0 });
    ring.addT1History(history);
    for (int second = 300; second >= 0; --second)
        ring.append(kNow - second * 1000, { QStringLiteral("20.0") });
    const qint64 clearedAt = kNow - 150'000;
    ring.markTableCleared(clearedAt);

    TrendWindow window(ring);
    window.setClock([] { return kNow; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *cbSpan = window.findChild<QComboBox *>(QStringLiteral("cbSpan"));
    cbSpan->setCurrentIndex(0);

    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("legendT1"))->text(),
        QStringLiteral("T1  20.0\nмин 20.0  макс 20.0"));
    auto *plot = window.findChild<TrendPlot *>();
    const QRect area = plot->plotArea();
    const QImage image = plot->grab().toImage();
    const int x = area.left() + int((clearedAt - (kNow - 600'000 + 1)) * area.width() / 600'000);
    const QColor ink = plot->palette().color(QPalette::WindowText);
    int inked = 0;
    for (int y = area.top() + 1; y < area.bottom(); ++y)
        inked += near(image.pixel(x, y), ink) ? 1 : 0;
    QVERIFY2(inked > area.height() / 3, qPrintable(QString::number(inked)));
    // Nothing drawn of T1 where only the table had it.
    QCOMPARE(columnsShowing(
                 image, QRect(area.left(), area.top(), area.width() / 2 - 2, area.height()), 0),
        0);
}

void tst_TrendWindow::hoverValueAtColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("t1");
    QTest::newRow("a reading's column") << 10 << QStringLiteral("21.0");
    QTest::newRow("between two readings: the one before") << 15 << QStringLiteral("21.0");
    QTest::newRow("next to a field with no number") << 65 << QStringLiteral("—");
    QTest::newRow("in a silence longer than the pace allows") << 120 << QStringLiteral("—");
    QTest::newRow("after the newest reading") << 199 << QStringLiteral("—");
}

// One-second columns; T1 every 10 s (20.0, 21.0, …), "----" at 60 s, silent from 90 s to
// 160 s (the pace allows 50 s).
void tst_TrendWindow::hoverValueAtColumn()
{
    QFETCH(int, column);
    QFETCH(QString, t1);

    const qint64 start = kNow - 199'999;
    TrendRing ring;
    for (int k = 0; k <= 18; ++k) {
        if (k < 10 || k >= 16)
            ring.append(start + k * 10'000,
                { k == 6 ? QStringLiteral("----")
                         : QString::number(20 + k) + QStringLiteral(".0") });
    }
    const TrendSlice slice = ring.slice(start, kNow, 200);
    const QString time = QDateTime::fromMSecsSinceEpoch(start + column * 1000 + 999)
                             .toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(TrendTexts::hoverLines(slice, column, { true, false, false, false, false }),
        (QStringList { time, QStringLiteral("T1  ") + t1 }));
}

QTEST_MAIN(tst_TrendWindow)
#include "tst_trendwindow.moc"
