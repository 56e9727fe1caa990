// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace DeviceHolders {

// Another process that has the character device at path open, by its pid (found through
// /proc, as fuser finds it; only the processes this user may look into are seen). A pseudo-terminal
// is not held by the program that created it: a process that has its master side open
// (socat making a meter reachable over the network, say) may hold its slave side too, as
// socat does, and the pseudo-terminal is still free for Pirolan.
std::optional<qint64> otherHolder(const QString &path);

} // namespace DeviceHolders
