// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Whether this process may write an SQLite database file: the file itself, and its folder, where
// SQLite makes its journal beside it. A database that can only be read takes no reading, so it
// is refused before the link begins instead of failing at the first reading.
namespace SqliteWriteAccess {

// Why the file cannot be written, naming the file, the user and what the user needs; empty
// when it can be.
QString refusal(const QString &file);

} // namespace SqliteWriteAccess
