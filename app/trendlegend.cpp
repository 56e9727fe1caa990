// SPDX-License-Identifier: MIT
#include "trendlegend.h"

#include "trendplot.h"
#include "trendtexts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A filled square for a channel shown, its outline for one hidden.
QPixmap swatch(const QColor &colour, int size, bool filled)
{
    // The pixmap starts transparent, so a hidden channel's outline shows the legend's background
    // inside it. The 2-pixel pen is stroked on a rectangle inset by one pixel so that the stroke
    // stays inside the pixmap: at size 12 it runs from 1 to 11.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
    painter.drawRect(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

} // namespace

// Each channel gets an entry widget that this legend filters events for. Its two labels let mouse
// events through, so a click anywhere on the row reaches the entry and therefore eventFilter.
TrendLegend::TrendLegend(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Entries of a fixed size: a label that may change size makes every new text lay out the
    // whole window again, ten times a second.
    const QFontMetrics metrics = fontMetrics();
    // The width comes from the widest text an entry is expected to hold, and the height from the
    // two lines legendEntry writes plus 2 pixels.
    const QSize textSize(metrics.horizontalAdvance(QStringLiteral("мин -0000.000  макс -0000.000")),
        2 * metrics.lineSpacing() + 2);
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        auto *entry = new QWidget(this);
        entry->setObjectName(QStringLiteral("legendEntryT%1").arg(channel + 1));
        entry->setCursor(Qt::PointingHandCursor);
        entry->setToolTip(tr("Щелчок — скрыть или показать линию T%1").arg(channel + 1));
        entry->installEventFilter(this);
        m_swatches[channel] = new QLabel(entry);
        m_swatches[channel]->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        m_swatches[channel]->setContentsMargins(0, 2, 0, 0);
        m_texts[channel] = new QLabel(entry);
        m_texts[channel]->setObjectName(QStringLiteral("legendT%1").arg(channel + 1));
        m_texts[channel]->setTextFormat(Qt::PlainText);
        m_texts[channel]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_texts[channel]->setFixedSize(textSize);
        m_swatches[channel]->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_texts[channel]->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_swatches[channel]);
        row->addWidget(m_texts[channel]);
        m_entries[channel] = entry;
        layout->addWidget(entry);
        // This draws the swatch before any summary arrives, from m_shown, which starts with every
        // channel shown.
        paintEntry(channel);
    }
    // The stretch keeps the entries packed at the top when the window is taller than they need.
    layout->addStretch();
}

void TrendLegend::showSummaries(const std::array<TrendSummary, kTrendChannels> &summaries)
{
    for (int channel = 0; channel < kTrendChannels; ++channel)
        m_texts[channel]->setText(TrendTexts::legendEntry(channel, summaries[channel]));
}

void TrendLegend::setChannelShown(int channel, bool shown)
{
    // An out-of-range channel, or a state it already has, returns before emitting.
    // channelShownChanged therefore fires only on a real change, and the plot connected to it is
    // not redrawn for nothing.
    if (channel < 0 || channel >= kTrendChannels || m_shown[channel] == shown)
        return;
    m_shown[channel] = shown;
    paintEntry(channel);
    emit channelShownChanged(channel, shown);
}

// The left button's press and release on an entry are both consumed, and the toggle happens on
// release. Every other event, and any other button, goes on to QWidget.
bool TrendLegend::eventFilter(QObject *watched, QEvent *event)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    if ((press || event->type() == QEvent::MouseButtonRelease)
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        for (int channel = 0; channel < kTrendChannels; ++channel) {
            if (watched == m_entries[channel]) {
                if (!press)
                    setChannelShown(channel, !m_shown[channel]);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The swatch is 4 pixels shorter than the font's height. A hidden channel's text takes the colour
// of this widget's Disabled palette group rather than disabling the label, which keeps only the
// look greyed.
void TrendLegend::paintEntry(int channel)
{
    m_swatches[channel]->setPixmap(
        swatch(TrendPlot::channelColour(channel), fontMetrics().height() - 4, m_shown[channel]));
    QPalette palette = m_texts[channel]->palette();
    palette.setColor(QPalette::WindowText,
        this->palette().color(
            m_shown[channel] ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    m_texts[channel]->setPalette(palette);
}
