// SPDX-License-Identifier: MIT
#pragma once

#include "silencerule.h"

#include <QtGlobal>

// Tells a live meter from a silent one by the meter's own pace (SilenceRule, which the trend's
// line breaks follow too). Times are milliseconds of a steady clock the caller reads; the
// least silence (5 s) is a timing of the link's.
class StalenessWatch
{
public:
    explicit StalenessWatch(qint64 leastSilenceMs = SilenceRule::kLeastSilenceMs)
        : m_rule(leastSilenceMs)
    { }
    void setLeastSilenceMs(qint64 ms) { m_rule.setLeastSilenceMs(ms); }

    // A link begins: the silence counts from here.
    void start(qint64 nowMs);
    void lineCompleted(qint64 nowMs);

    qint64 thresholdMs() const { return m_rule.thresholdMs(); }
    bool isStale(qint64 nowMs) const { return m_rule.tooLong(silenceMs(nowMs)); }
    qint64 silenceMs(qint64 nowMs) const { return nowMs - m_lastMs; }

private:
    SilenceRule m_rule;
    qint64 m_lastMs = 0;
};
