// SPDX-License-Identifier: MIT
#include "trendviewport.h"

#include <algorithm>
#include <cmath>

void TrendViewport::setSpanMs(qint64 spanMs)
{
    // The span is clamped to between one minute and one day. m_toMs is left as it is, so the right
    // edge holds.
    m_spanMs = std::clamp(spanMs, kShortestSpanMs, kLongestSpanMs);
}

void TrendViewport::zoomAround(double fraction, double factor, qint64 nowMs)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // The time under the pointer is taken from the old span, before it changes.
    const double pointerMs = double(fromMs(nowMs)) + fraction * double(m_spanMs);
    const qint64 before = m_spanMs;
    setSpanMs(std::llround(double(m_spanMs) * factor));
    // If the clamp left the span as it was, because it was already at a limit, the stretch does
    // not move.
    if (m_spanMs == before)
        return;
    setRightEdge(pointerMs + (1 - fraction) * double(m_spanMs) - 1, nowMs);
}

void TrendViewport::panBy(double fraction, qint64 nowMs)
{
    setRightEdge(double(toMs(nowMs)) + fraction * double(m_spanMs), nowMs);
}

void TrendViewport::setRightEdge(double toMs, qint64 nowMs)
{
    const qint64 edge = std::llround(toMs);
    // An edge at or past now makes the stretch live again.
    m_live = edge >= nowMs;
    // The oldest stretch still starts within the ring's day.
    m_toMs = m_live ? nowMs : std::max(edge, nowMs - kLongestSpanMs + m_spanMs - 1);
}
