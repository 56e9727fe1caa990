// SPDX-License-Identifier: MIT
#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>

// The folder of the outbox and the event log, held by one program at a time for its whole
// run: two programs on one folder would deliver the same outbox to the database twice. The
// folder is created private to its user when missing; one that others may read or write is
// only warned of, never changed. The lock is a QLockFile in the folder: the lock of a process
// that is gone is taken over, a running holder's is never waited for.
class StateFolder
{
public:
    // The logger's exit code when another program holds its folder: starting it again would
    // not help, so the service does not.
    static constexpr int kHeldExitCode = 3;

    explicit StateFolder(QString path);
    // Releases the lock, if taken.
    ~StateFolder() = default;

    // Creates the folder if it is missing and locks it. False only when another running
    // program holds it (refusal() says which); a folder that cannot be created or locked
    // for another reason is left to the outbox to report, with a warning here.
    bool claim();

    const QString &path() const { return m_path; }
    bool isLocked() const { return m_lock.isLocked(); }
    // Why claim() failed: the folder and the process holding it, for a message box or
    // standard error.
    const QString &refusal() const { return m_refusal; }
    // Event-log suffixes (" : ...") of what claim() found amiss, for the caller to log.
    const QStringList &warnings() const { return m_warnings; }

    static QString lockPath(const QString &folder);

private:
    void warnIfOpenToOthers();
    bool holderIsGone() const;
    QString holderText() const;

    QString m_path;
    QLockFile m_lock;
    QString m_refusal;
    QStringList m_warnings;
};

// Creates path and each missing folder above it with mode 0700 whatever the umask, as the
// XDG base directory rules ask of state folders. True when path is a folder afterwards;
// otherwise the reason is in *error.
bool makePrivateFolder(const QString &path, QString *error = nullptr);
