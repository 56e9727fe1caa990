// SPDX-License-Identifier: MIT
#include "trendwindow.h"

#include "csvperioddialog.h"
#include "messageboxes.h"
#include "trendcsv.h"
#include "trendlegend.h"
#include "trendplot.h"
#include "trendring.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// At most ten redraws a second. A redraw visits every second of the span, so a longer span
// redraws less often: a day's worth of seconds at most once a second. Its pixel columns are
// minutes wide then, so little is lost.
constexpr qint64 kRedrawIntervalMs = 100;
// The redraw interval is the span divided by this number: a 24-hour span redraws every 1000 ms,
// while one hour gives 41 ms, which kRedrawIntervalMs raises to 100.
constexpr qint64 kSecondsVisitedPerSecond = 24 * 3600;
// With no new readings the time axis still moves on; once a second is enough for that.
constexpr int kIdleRedrawMs = 1000;

// The spans offered, in minutes.
constexpr int kSpansMinutes[] = { 10, 60, 8 * 60, 24 * 60 };
// This value must appear in kSpansMinutes, or the constructor's loop selects no item.
constexpr int kFirstSpanMinutes = 60;

QString spanText(qint64 spanMs)
{
    // The span is rounded to the nearest minute: 89 999 ms gives 1, and 90 000 ms gives 2. Hours
    // are shown only for whole multiples of 60, so 120 minutes reads "2 ч" and 90 minutes reads
    // "90 мин".
    const qint64 minutes = (spanMs + 30'000) / 60'000;
    return minutes < 60 || minutes % 60 != 0 ? QObject::tr("%1 мин").arg(minutes)
                                             : QObject::tr("%1 ч").arg(minutes / 60);
}

} // namespace

TrendWindow::TrendWindow(const TrendRing &ring, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_ring(ring)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(tr("График"));

    cbSpan = new QComboBox(this);
    cbSpan->setObjectName(QStringLiteral("cbSpan"));
    for (int minutes : kSpansMinutes) {
        cbSpan->addItem(spanText(qint64(minutes) * 60'000), minutes);
        if (minutes == kFirstSpanMinutes)
            cbSpan->setCurrentIndex(cbSpan->count() - 1);
    }
    // The span is set directly because the combo's signal is not connected yet, so viewportChanged
    // would not run here.
    m_viewport.setSpanMs(qint64(kFirstSpanMinutes) * 60'000);
    auto *spanLabel = new QLabel(tr("&Интервал:"), this);
    spanLabel->setBuddy(cbSpan);
    btnNow = new QPushButton(tr("Сейчас"), this);
    btnNow->setObjectName(QStringLiteral("btnNow"));
    btnNow->setToolTip(tr("Вернуться к текущему времени"));
    // The viewport starts live, so there is no "now" to return to yet.
    btnNow->setEnabled(false);
    auto *hint = new QLabel(tr("Колесо — масштаб, перетаскивание — сдвиг"), this);
    hint->setEnabled(false);
    auto *btnSaveCsv = new QPushButton(tr("Сохранить CSV"), this);
    btnSaveCsv->setObjectName(QStringLiteral("btnSaveCsv"));

    auto *toolbar = new QHBoxLayout;
    toolbar->addWidget(spanLabel);
    toolbar->addWidget(cbSpan);
    toolbar->addWidget(btnNow);
    toolbar->addSpacing(12);
    toolbar->addWidget(hint);
    toolbar->addStretch();
    toolbar->addWidget(btnSaveCsv);

    m_plot = new TrendPlot(this);
    m_legend = new TrendLegend(this);
    auto *body = new QHBoxLayout;
    body->addWidget(m_plot, 1);
    body->addWidget(m_legend);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addLayout(body, 1);
    resize(860, 450);

    m_redrawTimer.setInterval(int(redrawIntervalMs()));
    connect(&m_redrawTimer, &QTimer::timeout, this, &TrendWindow::refreshIfDue);
    connect(cbSpan, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no item is selected, and it carries no span.
        if (index < 0)
            return;
        m_viewport.setSpanMs(qint64(cbSpan->itemData(index).toInt()) * 60'000);
        viewportChanged();
    });
    connect(btnNow, &QPushButton::clicked, this, [this] {
        m_viewport.goLive();
        viewportChanged();
    });
    connect(m_plot, &TrendPlot::zoomRequested, this, [this](double fraction, double factor) {
        m_viewport.zoomAround(fraction, factor, m_clock());
        viewportChanged();
    });
    connect(m_plot, &TrendPlot::panRequested, this, [this](double fraction) {
        m_viewport.panBy(fraction, m_clock());
        viewportChanged();
    });
    connect(m_legend, &TrendLegend::channelShownChanged, m_plot, &TrendPlot::setChannelShown);
    // A new size changes columnCount, so the slice has to be rebuilt for the new width.
    connect(m_plot, &TrendPlot::resized, this, &TrendWindow::refresh);
    connect(btnSaveCsv, &QPushButton::clicked, this, &TrendWindow::btnSaveCsvClick);
}

void TrendWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
    refresh();
}

// This writes the stretch from the last refresh, not the current time, straight from the ring.
bool TrendWindow::saveCsv(const QString &path, QString *error) const
{
    return saveTrendCsv(path, m_ring, m_shownFromMs, m_shownToMs, error);
}

// Once a saver is set, the save button hands its period to it. keptMs sets the earliest start the
// period dialog offers, counted back from the clock.
void TrendWindow::setCsvSaver(CsvSaver saver, qint64 keptMs)
{
    m_csvSaver = std::move(saver);
    m_csvKeptMs = keptMs;
}

int TrendWindow::repaintCount() const
{
    return m_plot->paintCount();
}

void TrendWindow::dataChanged()
{
    // This only marks the data as new. refreshIfDue redraws it at the timer's pace, so a burst of
    // readings costs one redraw.
    m_dirty = true;
}

void TrendWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    // The timer runs only while the window is shown. The refresh on showing catches up on what
    // arrived while it was hidden.
    m_redrawTimer.start();
}

void TrendWindow::hideEvent(QHideEvent *event)
{
    m_redrawTimer.stop();
    QWidget::hideEvent(event);
}

// New readings change nothing in a stretch of the past: that redraws only for the marks and
// the history that may have come, at the idle pace.
void TrendWindow::refreshIfDue()
{
    // New data redraws at once only while live; otherwise a redraw happens once kIdleRedrawMs has
    // passed since the last refresh, which refresh restarts.
    if (isVisible()
        && ((m_dirty && m_viewport.isLive()) || m_sinceRefresh.hasExpired(kIdleRedrawMs)))
        refresh();
}

// The span list shows the span in use; one the wheel made shows in its place.
void TrendWindow::viewportChanged()
{
    // A wheel zoom can leave the span off the list. For example, 60 minutes times 0.8 is 48, which
    // is not listed, so the combo shows "48 мин" as its placeholder with no item selected.
    const int index = cbSpan->findData(int(m_viewport.spanMs() / 60'000));
    const bool listed = index >= 0 && m_viewport.spanMs() % 60'000 == 0;
    {
        // The blocker keeps setCurrentIndex from reaching the combo's handler, which would set the
        // span again and call back into this method.
        const QSignalBlocker quiet(cbSpan);
        cbSpan->setPlaceholderText(listed ? QString() : spanText(m_viewport.spanMs()));
        cbSpan->setCurrentIndex(listed ? index : -1);
    }
    btnNow->setEnabled(!m_viewport.isLive());
    m_redrawTimer.setInterval(int(redrawIntervalMs()));
    refresh();
}

// Clearing the flag and restarting the idle timer here makes every refresh path, timed or not,
// count for refreshIfDue. The clock is read once so both ends come from the same instant.
void TrendWindow::refresh()
{
    m_dirty = false;
    m_sinceRefresh.start();
    const qint64 now = m_clock();
    m_shownToMs = m_viewport.toMs(now);
    m_shownFromMs = m_viewport.fromMs(now);
    TrendSlice slice = m_ring.slice(m_shownFromMs, m_shownToMs, m_plot->columnCount());
    m_legend->showSummaries(slice.summary);
    m_plot->setSlice(std::move(slice));
}

void TrendWindow::btnSaveCsvClick()
{
    // The dialog starts from the stretch last shown.
    CsvPeriodDialog period(m_shownFromMs, m_shownToMs, m_clock() - m_csvKeptMs, this);
    if (period.exec() != QDialog::Accepted)
        return;
    const QString suggested
        = QDir::home().filePath(QStringLiteral("pirolan-%1.csv")
                                    .arg(QDateTime::fromMSecsSinceEpoch(m_clock()).toString(
                                        QStringLiteral("yyyyMMdd-HHmm"))));
    const QString path
        = QFileDialog::getSaveFileName(this, tr("Сохранить CSV"), suggested, tr("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    if (m_csvSaver) {
        m_csvSaver(path, period.fromMs(), period.toMs());
        return;
    }
    QString error;
    if (!saveTrendCsv(path, m_ring, period.fromMs(), period.toMs(), &error))
        MessageBoxes::showFailure(this, error);
}

qint64 TrendWindow::redrawIntervalMs() const
{
    // For a span of 8 hours, 28 800 000 / 86 400 gives 333 ms; spans under about 2.4 hours stay at
    // 100 ms.
    return std::max(kRedrawIntervalMs, spanMs() / kSecondsVisitedPerSecond);
}

qint64 TrendWindow::spanMs() const
{
    return m_viewport.spanMs();
}
