// SPDX-License-Identifier: MIT
#pragma once

#include "lineframer.h"
#include "readingclock.h"
#include "readings.h"

#include <QByteArray>
#include <QDateTime>

#include <deque>
#include <optional>

class PipelineSteps;
class ReadingsView;

// What happens to received bytes: framing, then for every completed line splitting and
// showing, storing, deleting the oldest row, with 100 ms pauses between the steps. The
// pipeline never sleeps: step() runs what is due and says how long to pause before the
// next call, so the reader keeps taking bytes off the port meanwhile. Lines that complete
// while a line is in its steps wait, and at the next turn all but the last of them run
// without pauses; the last keeps the full rhythm. Used on the reader thread only.
class ReceivePipeline
{
public:
    static constexpr int kPauseMs = 100;
    // Completed lines waiting for their turn beyond this many mean the reader is hopelessly
    // behind; the oldest go.
    static constexpr qsizetype kMaxWaitingLines = 65536;

    ReceivePipeline(ReadingsView &view, PipelineSteps &steps);

    // Bytes read from the port (BComPort1RxChar's chunk): completed lines are stamped with
    // now and wait for their turn.
    void BComPort1RxChar(const QByteArray &chunk, const QDateTime &now);
    // Runs the steps that are due. Returns the pause before the next call, or nothing when
    // no line is in hand and none waits.
    std::optional<int> step();
    // Runs the rest of the line in hand and every waiting line at once, without pauses: the
    // link is ending and nothing received may be lost.
    void finishNow();
    // A failed read: the failure notice, and the line being assembled is dropped.
    void readFailed();
    // Forgets everything received: a link begins.
    void reset();
    // The port has just opened, at the start of a link or again after the device came back:
    // the bytes up to the first line end may be the tail of a line the meter began before,
    // and are dropped. Lines already complete still run their steps.
    void portOpened();

    bool busy() const { return m_stage != Stage::Idle || !m_waiting.empty(); }

    // "Save SQL" and "Delete Cir", read when their step comes.
    bool saveEnabled = false;
    bool deleteEnabled = false;

    Readings &readings() { return m_readings; }

private:
    enum class Stage { Idle, Shown, Saved, Deleted };
    struct Line
    {
        QByteArray bytes;
        QDateTime completedAt;
    };

    void show(const Line &line);
    void save(const Line &line);
    void deleteOldest();

    ReadingsView &m_view;
    PipelineSteps &m_steps;
    Readings m_readings;
    LineFramer m_framer;
    ReadingClock m_clock;
    std::deque<Line> m_waiting;
    Line m_inHand;
    Stage m_stage = Stage::Idle;
    bool m_waitingOverflowed = false;
};
