// SPDX-License-Identifier: MIT
#pragma once

// Keeps the process's memory, which holds the database password, out of core dumps and away
// from other processes of the same user (no ptrace, no /proc/<pid>/mem). Call first thing in
// main, before the password is read.
void preventCoreDumps();
