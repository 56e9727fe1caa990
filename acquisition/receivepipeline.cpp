// SPDX-License-Identifier: MIT
#include "receivepipeline.h"

#include "pipelinesteps.h"
#include "readertexts.h"
#include "readingsview.h"

using ReaderTexts::kOverflow;

ReceivePipeline::ReceivePipeline(ReadingsView &view, PipelineSteps &steps)
    : m_view(view)
    , m_steps(steps)
    , m_readings(&view)
{ }

// This only frames the chunk and queues its lines; the caller drives them with step().
void ReceivePipeline::BComPort1RxChar(const QByteArray &chunk, const QDateTime &now)
{
    try {
        // RxBuffer carries the partial line from one chunk to the next.
        const LineFramer::Result framed = m_framer.append(m_readings.RxBuffer, chunk);
        if (framed.overflowed)
            m_view.LogLine(kOverflow);
        for (const QByteArray &line : framed.lines)
            m_waiting.push_back({ line, m_clock.stamp(now) });
        // The overflow is logged once per episode. The flag clears only once the queue is back
        // under two lines, so a queue hovering at the limit logs only once.
        if (qsizetype(m_waiting.size()) > kMaxWaitingLines) {
            while (qsizetype(m_waiting.size()) > kMaxWaitingLines)
                m_waiting.pop_front();
            if (!m_waitingOverflowed)
                m_view.LogLine(kOverflow);
            m_waitingOverflowed = true;
        } else if (m_waiting.size() < 2) {
            m_waitingOverflowed = false;
        }
    } catch (...) {
        readFailed();
    }
}

std::optional<int> ReceivePipeline::step()
{
    switch (m_stage) {
    case Stage::Idle:
        if (m_waiting.empty())
            return std::nullopt;
        // The lines before the last one that waits run without pauses.
        while (m_waiting.size() > 1) {
            // Each backlog line runs show, save and delete back to back.
            const Line line = std::move(m_waiting.front());
            m_waiting.pop_front();
            show(line);
            save(line);
            deleteOldest();
        }
        // The last waiting line takes the staged rhythm: shown now, saved after one pause, the
        // oldest row deleted after another.
        m_inHand = std::move(m_waiting.front());
        m_waiting.pop_front();
        show(m_inHand);
        m_stage = Stage::Shown;
        return kPauseMs;
    case Stage::Shown:
        save(m_inHand);
        m_stage = Stage::Saved;
        return kPauseMs;
    case Stage::Saved:
        deleteOldest();
        m_stage = Stage::Deleted;
        return kPauseMs;
    case Stage::Deleted:
        m_stage = Stage::Idle;
        m_inHand = {};
        // A zero pause tells runSteps to loop again at once and take the next waiting line.
        return m_waiting.empty() ? std::nullopt : std::optional<int>(0);
    }
    return std::nullopt;
}

void ReceivePipeline::finishNow()
{
    // The same steps in the same order, only the pauses are not waited for.
    while (busy())
        step();
}

void ReceivePipeline::show(const Line &line)
{
    m_readings.RxLine = line.bytes;
    m_readings.ParseString();
}

void ReceivePipeline::save(const Line &line)
{
    if (saveEnabled)
        m_steps.SaveSQL(line.completedAt, m_readings.Values.value(0));
}

void ReceivePipeline::deleteOldest()
{
    if (deleteEnabled)
        m_steps.DeleteOldest();
    else
        m_steps.DeleteSkipped();
}

void ReceivePipeline::readFailed()
{
    // Completed lines waiting in the queue are kept; only the partial line is dropped.
    m_view.ShowFailure(ReaderTexts::kReadFailed);
    m_readings.RxLine.clear();
    m_readings.RxBuffer.clear();
    m_framer.reset();
}

void ReceivePipeline::reset()
{
    m_readings.RxLine.clear();
    m_readings.RxBuffer.clear();
    m_framer.reset();
    // Unlike readFailed, this also drops waiting lines and the line in hand, and it sends no
    // notice.
    m_waiting.clear();
    m_inHand = {};
    m_stage = Stage::Idle;
    m_waitingOverflowed = false;
}

void ReceivePipeline::portOpened()
{
    // Queued lines are kept. Only the partial buffer goes, and the framer then drops everything up
    // to the first terminator.
    m_readings.RxBuffer.clear();
    m_framer.reset();
    m_framer.skipToLineEnd();
}
