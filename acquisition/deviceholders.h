// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace DeviceHolders {

// Whether another process has the character device at path open (found through /proc, as
// fuser finds it; only the processes this user may look into are seen). A pseudo-terminal
// is not held by the program that created it: a process that has its master side open
// (socat making a meter reachable over the network, say) may hold its slave side too, as
// socat does, and the pseudo-terminal is still free for Pirolan.
bool othersHold(const QString &path);

} // namespace DeviceHolders
