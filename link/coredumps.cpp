// SPDX-License-Identifier: MIT
#include "coredumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void preventCoreDumps()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A core limit of zero also stops a core pipe handler that honours it.
    const struct rlimit none = { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none);
}
