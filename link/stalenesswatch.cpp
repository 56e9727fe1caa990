// SPDX-License-Identifier: MIT
#include "stalenesswatch.h"

void StalenessWatch::start(qint64 nowMs)
{
    m_lastMs = nowMs;
    m_rule.reset();
}

void StalenessWatch::lineCompleted(qint64 nowMs)
{
    // Silence counts from here on; each line's time also goes to the rule, whose threshold follows
    // the meter's pace.
    m_lastMs = nowMs;
    m_rule.lineAt(nowMs);
}
