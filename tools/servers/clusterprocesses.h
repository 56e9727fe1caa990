// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// The processes of a running PostgreSQL cluster (Babelfish is one): its postmaster, named in
// postmaster.pid of the data folder, first, then every process it started. Stopping them all
// (SIGSTOP) hangs the server as a frozen machine would: connections stay open and nothing
// answers. Empty, with the reason in error, when the cluster is not running.
QList<qint64> clusterProcesses(const QString &dataFolder, QString *error);
