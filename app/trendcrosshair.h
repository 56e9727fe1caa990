// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QStringList>

class QPainter;
class QWidget;

// Draws the trend's crosshair: dotted lines through the pointer across the plotting area and a
// box with the lines of text (the time, then one per channel, beside its colour), on the side
// of the pointer with room for it. In the plot's palette and font.
void drawTrendCrosshair(QPainter &painter, const QWidget &plot, const QRect &area, QPoint at,
    const QStringList &lines, const QList<QColor> &channelColours);
