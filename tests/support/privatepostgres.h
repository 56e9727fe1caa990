// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A PostgreSQL server of a test program's own, for the programs whose tests stop and start
// the server under the link: scripts/services.sh starts it on a free port with the database
// and the table, and it is stopped and removed when the object goes. While it lives, the
// PIROLAN_PG_* variables of this process (and of the programs it starts) name it, so every
// helper of TestDatabase reaches it.
class PrivatePostgres
{
public:
    PrivatePostgres() = default;
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres &) = delete;
    PrivatePostgres &operator=(const PrivatePostgres &) = delete;

    // Needs the shared server's variables (scripts/test): without them there is no
    // PostgreSQL here at all, and nothing is started. A failure says why in error.
    bool start(QString *error);
    bool running() const { return !m_folder.isEmpty(); }

private:
    QString m_folder;
    QString m_control;
};
