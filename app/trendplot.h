// SPDX-License-Identifier: MIT
#pragma once

#include "trendring.h"

#include <QWidget>

#include <array>
#include <optional>
#include <utility>

// Draws a down-sampled span of readings: a local-time axis, a value axis in °C ranged to the
// channels shown, and per channel one line through each pixel column's min and max. A column
// whose readings gave a channel no number breaks that channel's line, and so does a silence
// longer than the meter's pace allows. A vertical mark shows when the database table was
// emptied. Under the pointer a crosshair gives the time and the values of its column; the
// wheel and a drag ask the window for another stretch of time.
class TrendPlot : public QWidget
{
    Q_OBJECT
public:
    explicit TrendPlot(QWidget *parent = nullptr);

    static QColor channelColour(int channel);

    // The pixel columns the slice should have at the current size.
    int columnCount() const { return plotArea().width(); }
    QRect plotArea() const;
    void setSlice(TrendSlice slice);
    void setChannelShown(int channel, bool shown);
    // The value axis's ends for the channels shown.
    std::pair<double, double> valueRange() const;
    // The crosshair's lines, empty while the pointer is away.
    QStringList hoverLines() const;
    int paintCount() const { return m_paintCount; }

    QSize sizeHint() const override { return { 640, 360 }; }
    QSize minimumSizeHint() const override { return { 240, 140 }; }

signals:
    void resized();
    // The wheel turned over the point at fraction of the width (0: left edge): the span times
    // factor around it.
    void zoomRequested(double fraction, double factor);
    // A drag: the stretch shown should move later by this fraction of the span.
    void panRequested(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct ValueScale;
    static ValueScale valueScale(double min, double max, int maxTicks);
    ValueScale currentScale() const;
    QColor gridColour() const;
    void drawValueAxis(QPainter &painter, const ValueScale &scale) const;
    void drawTimeAxis(QPainter &painter) const;
    void drawClearMarks(QPainter &painter) const;
    void drawChannel(QPainter &painter, int channel, const ValueScale &scale) const;
    void drawCrosshair(QPainter &painter) const;
    int xOfTime(qint64 timeMs) const;

    TrendSlice m_slice;
    std::array<bool, kTrendChannels> m_shown { true, true, true, true, true };
    std::optional<QPoint> m_pointer; // over the plotting area
    std::optional<int> m_dragX;
    int m_paintCount = 0;
};
