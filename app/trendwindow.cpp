// SPDX-License-Identifier: MIT
#include "trendwindow.h"

#include "csvperioddialog.h"
#include "messageboxes.h"
#include "trendcsv.h"
#include "trendplot.h"
#include "trendring.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// At most ten redraws a second. A redraw visits every second of the span, so a longer span
// redraws less often: a day's worth of seconds at most once a second. Its pixel columns are
// minutes wide then, so little is lost.
constexpr qint64 kRedrawIntervalMs = 100;
constexpr qint64 kSecondsVisitedPerSecond = 24 * 3600;
// With no new readings the time axis still moves on; once a second is enough for that.
constexpr int kIdleRedrawMs = 1000;

// The last value is the meter's own number; min and max are kept as floats and printed to a
// float's precision, so that 25.03 does not become 25.0300007.
QString valueText(double value, int precision)
{
    return std::isnan(value) ? QStringLiteral("—") : QString::number(value, 'g', precision);
}

constexpr int kFloatDigits = 7;

QPixmap swatch(const QColor &colour, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    return pixmap;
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
    cbSpan->addItem(tr("1 ч"), 1);
    cbSpan->addItem(tr("8 ч"), 8);
    cbSpan->addItem(tr("24 ч"), 24);
    auto *spanLabel = new QLabel(tr("&Интервал:"), this);
    spanLabel->setBuddy(cbSpan);
    auto *btnSaveCsv = new QPushButton(tr("Сохранить CSV"), this);
    btnSaveCsv->setObjectName(QStringLiteral("btnSaveCsv"));

    auto *toolbar = new QHBoxLayout;
    toolbar->addWidget(spanLabel);
    toolbar->addWidget(cbSpan);
    toolbar->addStretch();
    toolbar->addWidget(btnSaveCsv);

    // Legend entries of a fixed size: a label that may change size makes every new text lay
    // out the whole window again, ten times a second.
    auto *legend = new QWidget(this);
    auto *legendLayout = new QVBoxLayout(legend);
    legendLayout->setContentsMargins(0, 0, 0, 0);
    const QFontMetrics metrics = fontMetrics();
    const int swatchSize = metrics.height() - 4;
    const QSize entrySize(
        metrics.horizontalAdvance(QStringLiteral("мин -0000.000  макс -0000.000")),
        2 * metrics.lineSpacing() + 2);
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        auto *colour = new QLabel(legend);
        colour->setPixmap(swatch(TrendPlot::channelColour(channel), swatchSize));
        colour->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        colour->setContentsMargins(0, 2, 0, 0);
        m_legend[channel] = new QLabel(legend);
        m_legend[channel]->setObjectName(QStringLiteral("legendT%1").arg(channel + 1));
        m_legend[channel]->setTextFormat(Qt::PlainText);
        m_legend[channel]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_legend[channel]->setFixedSize(entrySize);
        auto *row = new QHBoxLayout;
        row->addWidget(colour);
        row->addWidget(m_legend[channel]);
        legendLayout->addLayout(row);
    }
    legendLayout->addStretch();

    m_plot = new TrendPlot(this);
    auto *body = new QHBoxLayout;
    body->addWidget(m_plot, 1);
    body->addWidget(legend);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addLayout(body, 1);
    resize(800, 450);

    m_redrawTimer.setInterval(int(redrawIntervalMs()));
    connect(&m_redrawTimer, &QTimer::timeout, this, &TrendWindow::refreshIfDue);
    connect(cbSpan, &QComboBox::currentIndexChanged, this, [this] {
        m_redrawTimer.setInterval(int(redrawIntervalMs()));
        refresh();
    });
    connect(m_plot, &TrendPlot::resized, this, &TrendWindow::refresh);
    connect(btnSaveCsv, &QPushButton::clicked, this, &TrendWindow::btnSaveCsvClick);
}

void TrendWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
    refresh();
}

bool TrendWindow::saveCsv(const QString &path, QString *error) const
{
    return saveTrendCsv(path, m_ring, m_shownFromMs, m_shownToMs, error);
}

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
    m_dirty = true;
}

void TrendWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    m_redrawTimer.start();
}

void TrendWindow::hideEvent(QHideEvent *event)
{
    m_redrawTimer.stop();
    QWidget::hideEvent(event);
}

void TrendWindow::refreshIfDue()
{
    if (isVisible() && (m_dirty || m_sinceRefresh.hasExpired(kIdleRedrawMs)))
        refresh();
}

void TrendWindow::refresh()
{
    m_dirty = false;
    m_sinceRefresh.start();
    m_shownToMs = m_clock();
    m_shownFromMs = m_shownToMs - spanMs() + 1;
    TrendSlice slice = m_ring.slice(m_shownFromMs, m_shownToMs, m_plot->columnCount());
    for (int channel = 0; channel < kTrendChannels; ++channel)
        showSummary(channel, slice.summary[channel]);
    m_plot->setSlice(std::move(slice));
}

void TrendWindow::showSummary(int channel, const TrendSummary &summary)
{
    m_legend[channel]->setText(
        tr("T%1  %2\nмин %3  макс %4")
            .arg(channel + 1)
            .arg(valueText(summary.last, QLocale::FloatingPointShortest),
                valueText(summary.min, kFloatDigits), valueText(summary.max, kFloatDigits)));
}

void TrendWindow::btnSaveCsvClick()
{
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
        MessageBoxes::showMessage(this, error);
}

qint64 TrendWindow::redrawIntervalMs() const
{
    return std::max(kRedrawIntervalMs, spanMs() / kSecondsVisitedPerSecond);
}

qint64 TrendWindow::spanMs() const
{
    return qint64(cbSpan->currentData().toInt()) * 3600 * 1000;
}
