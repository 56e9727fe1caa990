// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <QFile>
#include <QString>

// The file's device and inode (0 when it is not there): it tells the file at a path from one
// put there since, which would take writes that nobody ever reads.
inline quint64 fileIdentity(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return (quint64(info.st_dev) << 40) ^ quint64(info.st_ino);
}
