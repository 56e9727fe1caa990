// SPDX-License-Identifier: MIT
#pragma once

#include "faultschedule.h"

#include <lazyfsmount.h>

#include <QObject>


// The logger's state folder, where its outbox lives, on the layer the run's faults need: a
// small tmpfs that can be filled to the last byte, or LazyFS, which keeps every write not yet
// synced in its own cache and drops them on command, as a power cut does.
class StateFolder : public QObject
{
    Q_OBJECT
public:
    StateFolder(StateLayer layer, const QString &runFolder, QObject *parent = nullptr);
    ~StateFolder() override;

    // The LazyFS program PIROLAN_LAZYFS names; empty with the reason when there is none.
    static QString lazyFsProgram(QString *why);
    // Whether a tmpfs can be mounted here; the reason when not.
    static bool canMountTmpfs(QString *why);

    // Mounts what the layer needs; empty when done, otherwise what went wrong. May block.
    QString setUp();
    // Unmounts; the logger must have ended. May block.
    void tearDown();
    QString path() const { return m_path; }

    // The file system full: a file takes every free byte. Empty when done.
    QString fill();
    void freeSpace();
    // Every write not yet synced is dropped; unsyncedDropped() follows.
    void dropUnsynced();

signals:
    void unsyncedDropped();
    void failed(const QString &what);

private:
    StateLayer m_layer;
    QString m_runFolder;
    QString m_path;
    bool m_tmpfsMounted = false;
    LazyFsMount m_lazyFs;
};
