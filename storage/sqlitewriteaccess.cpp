// SPDX-License-Identifier: MIT
#include "sqlitewriteaccess.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace SqliteWriteAccess {
namespace {

// As the kernel decides for this process's effective user, which SQLite opens the file as.
bool writable(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

QString userName()
{
    const uid_t uid = ::geteuid();
    if (const passwd *entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

} // namespace

QString refusal(const QString &file)
{
    // The journal goes beside the file the name leads to, through any symbolic link.
    const QFileInfo info(file);
    const QString real = info.canonicalFilePath().isEmpty() ? file : info.canonicalFilePath();
    const QString folder = QFileInfo(real).absolutePath();
    const QString need
        = QStringLiteral("пользователю %1 нужны права на запись в файл и в его папку")
              .arg(userName());
    if (!writable(real))
        return QStringLiteral("Файл базы данных %1 доступен только для чтения: ").arg(file) + need;
    if (!writable(folder))
        return QStringLiteral("Папка %1 файла базы данных %2 доступна только для чтения: ")
                   .arg(folder, file)
            + need;
    return {};
}

} // namespace SqliteWriteAccess
