// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>

// The report printed for people: the figures of a run as tables on standard output.
void printOutboxRuns(const QJsonObject &report);
void printTable(const QJsonObject &report);
