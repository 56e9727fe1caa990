// SPDX-License-Identifier: MIT
#pragma once

#include "chaosrun.h"

#include <QStringList>

// The run's counts and findings as the operator of the harness reads them; the violations
// found, in and out of the table, empty when the run kept every promise.
QStringList printReport(const ChaosRun &run, const ChaosPlan &plan);
