// SPDX-License-Identifier: MIT
#include "statefolder.h"

#include "linktexts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <csignal>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

using namespace LinkTexts;

// What the operator reads of the state folder.
const QString kFolderHeld = QStringLiteral(
    "Папка %1 занята другой программой Pirolan (%2): две программы с одной папкой доставили бы "
    "одни и те же показания дважды, поэтому эта программа ничего не связывает. Закройте ту "
    "программу или укажите другую папку (--state-dir).");
const QString kHolder = QStringLiteral("pid %1, %2");
const QString kHolderElsewhere = QStringLiteral("pid %1, %2 на %3");
const QString kHolderUnknown = QStringLiteral("держатель неизвестен");
const QString kNoRightToWrite = QStringLiteral("нет прав на запись");
const QString kLockNotWritten = QStringLiteral("файл блокировки не записан");

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

} // namespace

bool makePrivateFolder(const QString &path, QString *error)
{
    const QString absolute = QDir::cleanPath(QDir().absoluteFilePath(path));
    // The missing folders, outermost first.
    QStringList missing;
    for (QString at = absolute; !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (QDir(at).isRoot())
            break;
    }
    for (const QString &folder : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), kPrivateFolder) == 0) {
            // The umask may have taken more than group and others.
            ::chmod(name.constData(), kPrivateFolder);
            continue;
        }
        const int failure = errno;
        if (failure != EEXIST) {
            if (error)
                *error = folder + QStringLiteral(": ") + errnoText(failure);
            return false;
        }
    }
    if (!QFileInfo(absolute).isDir()) {
        if (error)
            *error = absolute + QStringLiteral(": ") + errnoText(ENOTDIR);
        return false;
    }
    return true;
}

StateFolder::StateFolder(QString path)
    : m_path(std::move(path))
    , m_lock(lockPath(m_path))
{
    // Only a holder that is gone loses the lock, however long it has been held.
    m_lock.setStaleLockTime(0);
}

QString StateFolder::lockPath(const QString &folder)
{
    return folder + QStringLiteral("/lock");
}

// Whether the lock file names no holder, or one of this machine that has ended.
bool StateFolder::holderIsGone() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    const QFileInfo lockFile(m_lock.fileName());
    if (!m_lock.getLockInfo(&pid, &host, &application) || pid <= 0) {
        // A second old: not one a starting program is writing right now.
        return lockFile.lastModified().msecsTo(QDateTime::currentDateTime()) > 1000;
    }
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool StateFolder::claim()
{
    m_warnings.clear();
    m_refusal.clear();
    const bool existed = QFileInfo::exists(m_path);
    QString error;
    if (!makePrivateFolder(m_path, &error)) {
        m_warnings << kFolderNotCreated.arg(m_path, error);
        return true;
    }
    if (existed)
        warnIfOpenToOthers();
    if (m_lock.isLocked())
        return true;
    // Qt takes over a dead holder's lock only when it can write a second lock file beside it,
    // which a full disk refuses; and a lock file that names no holder (left half written when
    // its disk was full) it takes for a live lock for ever. Both hold nobody's folder.
    if (!m_lock.tryLock(0) && m_lock.error() == QLockFile::LockFailedError && holderIsGone())
        m_lock.removeStaleLockFile();
    if (m_lock.isLocked() || m_lock.tryLock(0)) {
        // It tells only who holds the folder, but it is a file in it like the others.
        ::chmod(QFile::encodeName(m_lock.fileName()).constData(), kPrivateFile);
        return true;
    }
    switch (m_lock.error()) {
    case QLockFile::LockFailedError:
        m_refusal = kFolderHeld.arg(m_path, holderText());
        return false;
    case QLockFile::PermissionError:
        m_warnings << kFolderNotLocked.arg(m_path, kNoRightToWrite);
        return true;
    default:
        m_warnings << kFolderNotLocked.arg(m_path, kLockNotWritten);
        return true;
    }
}

void StateFolder::warnIfOpenToOthers()
{
    struct stat status = {};
    if (::stat(QFile::encodeName(m_path).constData(), &status) != 0)
        return;
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        m_warnings << kFolderOpenToOthers.arg(m_path, modeText(status.st_mode));
}

QString StateFolder::holderText() const
{
    qint64 pid = 0;
    QString host;
    QString program;
    if (!m_lock.getLockInfo(&pid, &host, &program))
        return kHolderUnknown;
    if (program.isEmpty())
        program = QStringLiteral("?");
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return kHolderElsewhere.arg(pid).arg(program, host);
    return kHolder.arg(pid).arg(program);
}
