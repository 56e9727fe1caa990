// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The login the operator entered in the window.
struct LoginInput
{
    QString server;
    QString login;
    QString password;
    bool integrated = false;
};

// The connection string of a login, in the OLE DB form Pirolan has always produced. Values
// that would split or corrupt it (";", "=", quotes, outer spaces) are quoted; plain values
// appear exactly as typed. It is what the system produces; the database is reached through
// the target resolved from the same login (databasetarget.h).
QString composeConnectionString(const LoginInput &input);
