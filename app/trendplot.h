// SPDX-License-Identifier: MIT
#pragma once

#include "trendring.h"

#include <QWidget>

// Draws a down-sampled span of readings: a local-time axis, a value axis ranged to the
// numbers shown, and per channel one line through each pixel column's min and max. A column
// whose readings gave a channel no number breaks that channel's line, and so does a silence
// longer than the meter's pace allows.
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
    int paintCount() const { return m_paintCount; }

    QSize sizeHint() const override { return { 640, 360 }; }
    QSize minimumSizeHint() const override { return { 240, 140 }; }

signals:
    void resized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct ValueScale;
    static ValueScale valueScale(double min, double max, int maxTicks);
    QColor gridColour() const;
    void drawValueAxis(QPainter &painter, const ValueScale &scale) const;
    void drawTimeAxis(QPainter &painter) const;
    void drawChannel(QPainter &painter, int channel, const ValueScale &scale) const;

    TrendSlice m_slice;
    int m_paintCount = 0;
};
