// SPDX-License-Identifier: MIT
#pragma once

// Every pause and deadline of the link, in milliseconds. The defaults are the station's; tests
// give short ones so that nothing waits out a production timing.
struct LinkTimings
{
    // Reconnecting while the database is not there at all (connection refused, no such host,
    // a missing SQLite file): it is tried this often, so a server back is found at once.
    int reconnectNothingThereMs = 1000;
    // Reconnecting after any other failure starts here and doubles up to the longest.
    int reconnectFirstMs = 1000;
    int reconnectLongestMs = 30000;
    // A login the server refuses (a wrong password, no such database) is tried no more often
    // than this, so that a lockout policy on the server is never tripped.
    int loginRefusedPauseMs = 300000;
    // An outbox that could not be read or written is tried again this often.
    int outboxRetryMs = 1000;
    // A SQL Server login unanswered this long fails (the driver's own login timeout, whole
    // seconds).
    int loginTimeoutSeconds = 10;
    // A login or a statement unanswered this long is an outage: the connection and the thread
    // stuck in the driver are left behind, and a fresh connection on a fresh thread takes over.
    // Neither a server-side timeout nor TCP keepalives notice a server that is stopped.
    int hangDeadlineMs = 30000;
    // Stop and shutdown wait no longer than this for a thread stuck in the driver.
    int stopDeadlineMs = 5000;
    // How often the storage thread is asked whether it still answers.
    int watchIntervalMs = 1000;
    // The least silence of the meter that makes its readings stale (more for a slow meter).
    int staleAfterMs = 5000;
};
