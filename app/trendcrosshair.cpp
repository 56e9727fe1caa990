// SPDX-License-Identifier: MIT
#include "trendcrosshair.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

void drawTrendCrosshair(QPainter &painter, const QWidget &plot, const QRect &area, QPoint at,
    const QStringList &lines, const QList<QColor> &channelColours)
{
    const QPalette palette = plot.palette();
    // A dotted pen in the palette's text colour; both lines span the whole plotting area.
    painter.setPen(QPen(palette.color(QPalette::WindowText), 1, Qt::DotLine));
    painter.drawLine(at.x(), area.top(), at.x(), area.bottom());
    painter.drawLine(area.left(), at.y(), area.right(), at.y());

    const QFontMetrics metrics = plot.fontMetrics();
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int pad = 4;
    const int offset = 12; // clear of the pointer's own shape
    // One font height is added to the widest line to make room for the swatch column. Example:
    // three lines with a spacing of 15 and a pad of 4 give a box 3·15+8 = 53 pixels tall.
    QRect box(0, 0, width + 2 * pad + metrics.height(),
        int(lines.size()) * metrics.lineSpacing() + 2 * pad);
    box.moveTopLeft(QPoint(at.x() + offset, at.y() + offset));
    // If the box would pass the right or bottom edge, it moves to the other side of the pointer.
    if (box.right() > area.right())
        box.moveRight(at.x() - offset);
    if (box.bottom() > area.bottom())
        box.moveBottom(at.y() - offset);
    // After flipping up, the top is held inside the area; the left side has no such clamp.
    box.moveTop(std::max(box.top(), area.top()));
    painter.setPen(palette.color(QPalette::Mid));
    painter.setBrush(palette.toolTipBase());
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);

    int y = box.top() + pad;
    for (qsizetype i = 0; i < lines.size(); ++i, y += metrics.lineSpacing()) {
        const int x = box.left() + pad;
        if (i > 0 && i - 1 < channelColours.size()) {
            // The swatch is 6 pixels smaller than the line and sits 3 pixels down, centred in its
            // line.
            const int swatch = metrics.height() - 6;
            painter.fillRect(x, y + 3, swatch, swatch, channelColours[i - 1]);
        }
        painter.setPen(palette.color(QPalette::ToolTipText));
        painter.drawText(QRect(x + metrics.height(), y, width, metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}
