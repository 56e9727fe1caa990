// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

// Where the line pipeline sends its storing steps. Called on the reader thread; an
// implementation hands the request on and returns at once.
class PipelineSteps
{
public:
    virtual ~PipelineSteps() = default;
    // Stores T1 as received, with the time its line completed.
    virtual void SaveSQL(const QDateTime &moment, const QString &t1) = 0;
    virtual void DeleteOldest() = 0;
    // The delete step found "Delete Cir" unticked.
    virtual void DeleteSkipped() { }
};
