// SPDX-License-Identifier: MIT
#include <trendplot.h>
#include <trendring.h>
#include <trendwindow.h>

#include <QApplication>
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

// Runs answer on the next modal dialog of type Dialog once it is shown.
template <typename Dialog> void whenShown(std::function<void(Dialog *)> answer)
{
    QTimer::singleShot(20, [answer] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget()))
            answer(dialog);
        else
            whenShown<Dialog>(answer);
    });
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
    QCOMPARE(legend(1), QStringLiteral("T1  21.25\nмин 15  макс 25.5"));
    QCOMPARE(legend(3), QStringLiteral("T3  —\nмин —  макс —"));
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

QTEST_MAIN(tst_TrendWindow)
#include "tst_trendwindow.moc"
