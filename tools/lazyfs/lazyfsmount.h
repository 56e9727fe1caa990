// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QProcess>
#include <QSocketNotifier>

#include <memory>

// A folder on LazyFS: a FUSE file system that keeps every write not yet synced in its own
// cache and drops them on command, as a power cut does. The LazyFS program is the one
// PIROLAN_LAZYFS names (../shared/tools/lazyfs/build.sh builds it).
class LazyFsMount : public QObject
{
    Q_OBJECT
public:
    explicit LazyFsMount(QObject *parent = nullptr);
    ~LazyFsMount() override;

    // The LazyFS program; empty, with the reason, when there is none here.
    static QString program(QString *why);

    // Mounts LazyFS on mountPoint, its files kept in workFolder (with its command FIFOs,
    // configuration and log). Empty when done, otherwise what went wrong. Blocks until the
    // mount is there, at most 20 s.
    QString mount(const QString &mountPoint, const QString &workFolder);
    // Unmounts; whatever has files open there must have closed them. Blocks.
    void unmount();

    // Drops every write not yet synced; unsyncedDropped() follows. Empty when asked,
    // otherwise why LazyFS took no command.
    QString dropUnsynced();

signals:
    void unsyncedDropped();

private:
    void readCompletion();

    QString m_mountPoint;
    QString m_commands;
    QProcess m_lazyFs;
    int m_completionFifo = -1;
    std::unique_ptr<QSocketNotifier> m_completion;
};
