// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// The stretch of time the trend shows: a span, and a right edge that is either "now" (live:
// it moves with the clock) or a fixed time the operator zoomed or dragged to. Kept within the
// day the ring holds; reaching "now" again makes it live.
class TrendViewport
{
public:
    static constexpr qint64 kShortestSpanMs = 60'000;
    static constexpr qint64 kLongestSpanMs = 24 * 3600 * 1000;

    explicit TrendViewport(qint64 spanMs = 3600 * 1000) { setSpanMs(spanMs); }

    qint64 spanMs() const { return m_spanMs; }
    bool isLive() const { return m_live; }
    // Changes the span keeping the right edge.
    void setSpanMs(qint64 spanMs);
    void goLive() { m_live = true; }

    // The shown stretch, both ends included, at the clock's time nowMs.
    qint64 toMs(qint64 nowMs) const { return m_live ? nowMs : m_toMs; }
    qint64 fromMs(qint64 nowMs) const { return toMs(nowMs) - m_spanMs + 1; }

    // The span times factor (below 1: closer), keeping the time at fraction (0: left edge,
    // 1: right edge) where it is.
    void zoomAround(double fraction, double factor, qint64 nowMs);
    // Moves the stretch later by this fraction of the span (negative: earlier).
    void panBy(double fraction, qint64 nowMs);

private:
    void setRightEdge(double toMs, qint64 nowMs);

    qint64 m_spanMs = 0;
    bool m_live = true;
    qint64 m_toMs = 0;
};
