// SPDX-License-Identifier: MIT
#include "trendplot.h"

#include "trendcrosshair.h"
#include "trendtexts.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Local-time tick steps in seconds; the ticks fall on these multiples after local midnight.
// Steps under a minute are for a span zoomed in to a few minutes.
constexpr int kTimeStepsSeconds[]
    = { 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 14400, 21600, 43200, 86400 };

qint64 timeStepMs(qint64 spanMs, int maxTicks, qint64 leastMs)
{
    for (int seconds : kTimeStepsSeconds) {
        const qint64 stepMs = qint64(seconds) * 1000;
        if (stepMs >= leastMs && spanMs / stepMs <= maxTicks)
            return stepMs;
    }
    return qint64(kTimeStepsSeconds[std::size(kTimeStepsSeconds) - 1]) * 1000;
}

constexpr double kLineWidth = 1.6;
// One notch of the wheel shows this share of the span (closer) or its inverse (farther).
constexpr double kZoomPerNotch = 0.8;

} // namespace

// Ticks on round values: a step of 1, 2 or 5 times a power of ten.
struct TrendPlot::ValueScale
{
    double low = 0;
    double high = 1;
    double step = 1;
    int ticks = 1; // steps from low to high
    int decimals = 0;
};

TrendPlot::ValueScale TrendPlot::valueScale(double min, double max, int maxTicks)
{
    // A flat line gets a band around it that still exists at its magnitude.
    if (!(max - min > std::abs(max) * 1e-9)) {
        const double half = std::max(0.5, std::abs(max) * 1e-3);
        min -= half;
        max += half;
    }
    // A little room so that a line at the extremes is not hidden by the frame.
    const double room = (max - min) * 0.03;
    min -= room;
    max += room;
    const double rough = (max - min) / std::max(maxTicks, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * magnitude;
    for (double factor : { 1.0, 2.0, 5.0 }) {
        if (factor * magnitude >= rough) {
            step = factor * magnitude;
            break;
        }
    }
    ValueScale scale;
    scale.step = step;
    scale.low = std::floor(min / step) * step;
    scale.high = std::ceil(max / step) * step;
    scale.ticks = int(std::lround((scale.high - scale.low) / step));
    scale.decimals = std::max(0, int(-std::floor(std::log10(step))));
    return scale;
}

TrendPlot::TrendPlot(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

QColor TrendPlot::channelColour(int channel)
{
    static const QColor colours[kTrendChannels]
        = { QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c),
              QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd) };
    return colours[std::clamp(channel, 0, kTrendChannels - 1)];
}

QRect TrendPlot::plotArea() const
{
    const QFontMetrics metrics = fontMetrics();
    const int left = metrics.horizontalAdvance(QStringLiteral("-0000.0")) + 10;
    const int right = metrics.horizontalAdvance(QStringLiteral("00:00:00")) / 2 + 4;
    const int top = metrics.height() + 6; // room for the unit above the value axis
    const int bottom = metrics.height() + 8;
    return rect().adjusted(left, top, -right, -bottom);
}

void TrendPlot::setSlice(TrendSlice slice)
{
    m_slice = std::move(slice);
    update();
}

void TrendPlot::setChannelShown(int channel, bool shown)
{
    m_shown[std::clamp(channel, 0, kTrendChannels - 1)] = shown;
    update();
}

std::pair<double, double> TrendPlot::valueRange() const
{
    const ValueScale scale = currentScale();
    return { scale.low, scale.high };
}

QStringList TrendPlot::hoverLines() const
{
    if (!m_pointer)
        return {};
    return TrendTexts::hoverLines(m_slice, m_pointer->x() - plotArea().left(), m_shown);
}

// Fitted to the channels shown, so that hiding a far-off channel gives the others the height.
TrendPlot::ValueScale TrendPlot::currentScale() const
{
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        if (!m_shown[channel])
            continue;
        min = std::fmin(min, m_slice.summary[channel].min);
        max = std::fmax(max, m_slice.summary[channel].max);
    }
    const bool anyNumber = !std::isnan(min);
    return valueScale(anyNumber ? min : 0, anyNumber ? max : 1,
        plotArea().height() / (2 * fontMetrics().height()));
}

void TrendPlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

void TrendPlot::paintEvent(QPaintEvent *)
{
    ++m_paintCount;
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect area = plotArea();
    if (area.width() < 2 || area.height() < 2)
        return;
    painter.fillRect(area, palette().base());

    const ValueScale scale = currentScale();
    drawValueAxis(painter, scale);
    drawTimeAxis(painter);
    drawClearMarks(painter);

    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    // T1, the stored channel, is drawn last so that it stays on top.
    for (int channel = kTrendChannels - 1; channel >= 0; --channel) {
        if (m_shown[channel])
            drawChannel(painter, channel, scale);
    }
    painter.restore();

    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    bool anyShown = false;
    bool anyNumber = false;
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        anyShown = anyShown || m_shown[channel];
        anyNumber = anyNumber || (m_shown[channel] && !std::isnan(m_slice.summary[channel].min));
    }
    if (!anyNumber) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, Qt::AlignCenter,
            anyShown ? tr("Нет показаний за этот интервал")
                     : tr("Все каналы скрыты: щелчок по легенде показывает канал"));
    }
    drawCrosshair(painter);
}

void TrendPlot::wheelEvent(QWheelEvent *event)
{
    const QRect area = plotArea();
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 || area.width() < 2) {
        event->ignore();
        return;
    }
    const double fraction = (event->position().x() - area.left()) / area.width();
    emit zoomRequested(std::clamp(fraction, 0.0, 1.0), std::pow(kZoomPerNotch, notches));
    event->accept();
}

void TrendPlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragX = event->position().toPoint().x();
        setCursor(Qt::ClosedHandCursor);
    }
}

void TrendPlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    if (m_dragX && plotArea().width() > 0) {
        // Dragging right brings earlier times into view.
        emit panRequested(double(*m_dragX - position.x()) / plotArea().width());
        m_dragX = position.x();
    }
    if (plotArea().contains(position))
        m_pointer = position;
    else
        m_pointer.reset();
    update();
}

void TrendPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragX.reset();
        setCursor(Qt::CrossCursor);
    }
}

void TrendPlot::leaveEvent(QEvent *event)
{
    m_pointer.reset();
    update();
    QWidget::leaveEvent(event);
}

int TrendPlot::xOfTime(qint64 timeMs) const
{
    const QRect area = plotArea();
    const qint64 spanMs = m_slice.toMs - m_slice.fromMs + 1;
    return area.left()
        + int((timeMs - m_slice.fromMs) * area.width() / std::max<qint64>(spanMs, 1));
}

// A dashed vertical line where the database table was emptied: T1 before it came from the
// table, which no longer holds it.
void TrendPlot::drawClearMarks(QPainter &painter) const
{
    const QRect area = plotArea();
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DashLine));
    const QString text = tr("Таблица очищена");
    const int textWidth = fontMetrics().horizontalAdvance(text);
    for (qint64 mark : m_slice.clearMarks) {
        const int x = xOfTime(mark);
        painter.drawLine(x, area.top(), x, area.bottom());
        const bool room = x + 4 + textWidth <= area.right();
        painter.drawText(QRect(room ? x + 4 : x - 4 - textWidth, area.top() + 2, textWidth,
                             fontMetrics().height()),
            Qt::AlignLeft | Qt::AlignTop, text);
    }
}

void TrendPlot::drawCrosshair(QPainter &painter) const
{
    const QStringList lines = hoverLines();
    if (lines.isEmpty())
        return;
    QList<QColor> colours;
    for (int channel = 0; channel < kTrendChannels; ++channel) {
        if (m_shown[channel])
            colours << channelColour(channel);
    }
    drawTrendCrosshair(painter, *this, plotArea(), *m_pointer, lines, colours);
}

// A light mix of the frame's colour into the background, opaque: lines in a translucent colour
// take a slow path in the raster engine and made the grid cost most of a redraw.
QColor TrendPlot::gridColour() const
{
    const QColor base = palette().color(QPalette::Base);
    const QColor mid = palette().color(QPalette::Mid);
    return QColor((2 * base.red() + mid.red()) / 3, (2 * base.green() + mid.green()) / 3,
        (2 * base.blue() + mid.blue()) / 3);
}

void TrendPlot::drawValueAxis(QPainter &painter, const ValueScale &scale) const
{
    const QRect area = plotArea();
    const int textHeight = fontMetrics().height();
    for (int tick = 0; tick <= scale.ticks; ++tick) {
        const double value = scale.low + tick * scale.step;
        const int y
            = int(std::lround(area.bottom() + 1 - double(tick) / scale.ticks * area.height()));
        painter.setPen(gridColour());
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(palette().color(QPalette::WindowText));
        const QString label
            = QString::number(std::abs(value) < scale.step / 2 ? 0.0 : value, 'f', scale.decimals);
        painter.drawText(QRect(0, y - textHeight / 2, area.left() - 6, textHeight),
            Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // The unit above the frame, beside the numbers rather than over the top one.
    painter.drawText(QRect(area.left(), 0, area.width(), area.top() - 2),
        Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("°C"));
}

// Ticks on round local times (multiples of the step after local midnight), labelled HH:mm
// (HH:mm:ss for steps under a minute), or with the date where a day begins.
void TrendPlot::drawTimeAxis(QPainter &painter) const
{
    const QRect area = plotArea();
    const QFontMetrics metrics = fontMetrics();
    const qint64 spanMs = m_slice.toMs - m_slice.fromMs + 1;
    // Seconds in the labels only where a minute's step would leave too few of them.
    int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 24;
    qint64 stepMs = timeStepMs(spanMs, std::max(1, area.width() / labelWidth), 0);
    const bool seconds = stepMs < 60'000;
    if (!seconds) {
        labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00")) + 24;
        stepMs = timeStepMs(spanMs, std::max(1, area.width() / labelWidth), 60'000);
    }
    const qint64 offsetMs
        = qint64(QDateTime::fromMSecsSinceEpoch(m_slice.fromMs).offsetFromUtc()) * 1000;
    const qint64 localFrom = m_slice.fromMs + offsetMs;
    const qint64 firstLocalTick = (localFrom / stepMs + (localFrom % stepMs > 0 ? 1 : 0)) * stepMs;
    for (qint64 tick = firstLocalTick - offsetMs; tick <= m_slice.toMs; tick += stepMs) {
        const int x = area.left() + int((tick - m_slice.fromMs) * area.width() / spanMs);
        painter.setPen(gridColour());
        painter.drawLine(x, area.top(), x, area.bottom());
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(tick);
        const bool midnight = local.time() == QTime(0, 0);
        const QString label = local.toString(midnight ? QStringLiteral("dd.MM")
                : seconds                             ? QStringLiteral("HH:mm:ss")
                                                      : QStringLiteral("HH:mm"));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(x - labelWidth / 2, area.bottom() + 4, labelWidth, metrics.height()),
            Qt::AlignHCenter | Qt::AlignTop, label);
    }
}

// Each column fills its min-to-max extent; a column is joined to the previous one by a line
// from the nearer end, unless their extents already touch. Filling rectangles keeps a noisy
// day of readings cheap to draw: stroking the same extents as lines cost many times more.
void TrendPlot::drawChannel(QPainter &painter, int channel, const ValueScale &scale) const
{
    const QRect area = plotArea();
    const auto yOf = [&](double value) {
        return area.bottom() + 1 - (value - scale.low) / (scale.high - scale.low) * area.height();
    };
    const QColor colour = channelColour(channel);
    std::vector<QRect> extents;
    std::vector<QLineF> joins;
    bool joined = false; // whether the previous column can be joined to
    double previousTop = 0;
    double previousBottom = 0;
    double previousX = 0;
    const std::vector<TrendColumn> &columns = m_slice.columns[channel];
    for (std::size_t column = 0; column < columns.size(); ++column) {
        const TrendColumn &cell = columns[column];
        if (!cell.hasNumber()) {
            joined = joined && !cell.gap;
            continue;
        }
        joined = joined && !cell.breakBefore;
        const double x = area.left() + double(column) + 0.5;
        const double top = yOf(cell.max);
        const double bottom = yOf(cell.min);
        const int extentTop = int(std::floor(top - kLineWidth / 2));
        extents.emplace_back(area.left() + int(column), extentTop, 2,
            std::max(2, int(std::ceil(bottom + kLineWidth / 2)) - extentTop));
        if (joined && (previousBottom < top || previousTop > bottom || x - previousX > 1.5)) {
            const double from = previousBottom < top ? previousBottom
                : previousTop > bottom               ? previousTop
                                                     : (previousTop + previousBottom) / 2;
            const double to = previousBottom < top ? top
                : previousTop > bottom             ? bottom
                                                   : std::clamp(from, top, bottom);
            joins.emplace_back(previousX, from, x, to);
        }
        joined = true;
        previousTop = top;
        previousBottom = bottom;
        previousX = x;
    }
    painter.setPen(QPen(colour, kLineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(joins.data(), int(joins.size()));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRects(extents.data(), int(extents.size()));
    painter.setRenderHint(QPainter::Antialiasing);
}
