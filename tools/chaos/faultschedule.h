// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// The faults of a chaos run and when they come, drawn from a seed so that a run that found
// something can be run again the same way.
enum class FaultKind {
    Kill, // kill -9 of the logger, started again after the pause
    PowerCut, // kill -9, the state folder's unsynced writes dropped, started again
    DatabaseAway, // the database stopped (its file moved away) and started again
    DatabaseHung, // the database's processes stopped (its file locked) and continued
    RefusedValue, // one line whose T1 the database cannot convert
    Unplug, // the meter's device gone, and back after the pause
    DiskFull, // the state folder's file system full, and freed after the pause
};
inline constexpr int kFaultKinds = 7;

QString faultName(FaultKind kind);

// Where the logger's state folder (its outbox) lives. A full disk needs a small file system
// of the run's own; a power cut needs LazyFS, which reports no failed write beneath it, so a
// run has one or the other.
enum class StateLayer { Plain, Tmpfs, LazyFs };

QString layerName(StateLayer layer);

struct Fault
{
    FaultKind kind = FaultKind::Kill;
    qint64 atMs = 0; // from the start of the run
    qint64 forMs = 0; // until its end (restart, back, replug, freed); 0 for a refused value
};

// What this machine and database allow.
struct ChaosCapabilities
{
    bool lazyFs = false;
    bool tmpfs = false;
};

struct ChaosPlan
{
    StateLayer layer = StateLayer::Plain;
    QList<Fault> faults; // by time
};

// The plan of a run of durationMs. The faults of one thing (the logger, the meter, the
// database with the state folder's disk) never overlap; those of different things may. Every
// fault has ended before durationMs. The same seed and capabilities give the same plan.
ChaosPlan drawPlan(quint64 seed, qint64 durationMs, const ChaosCapabilities &capabilities);
