// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <optional>

// The outbox commands of the logger, for readings left for a database that is gone or was
// mistyped: --outbox-list, --outbox-export TARGET FILE, --outbox-drop TARGET and
// --outbox-assign TARGET, each with an optional --state-dir DIR. Listing and export only read,
// so they work while another program holds the folder; drop and assign change the outbox and
// are refused then.
//
// Returns the exit code when the arguments ask for one of them, nothing otherwise; prints to
// standard output and standard error itself.
std::optional<int> runOutboxCommand(const QStringList &arguments);
