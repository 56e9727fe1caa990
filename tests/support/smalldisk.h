// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

// A file system of 1 MB of the test's own (a tmpfs: root only), that a file can fill to the
// last byte and that goes with the object.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &mountPoint)
        : m_path(mountPoint)
    {
        QDir().mkpath(m_path);
        m_mounted
            = QProcess::execute("mount", { "-t", "tmpfs", "-o", "size=1m", "tmpfs", m_path }) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute("umount", { "-l", m_path });
    }
    bool mounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    void fill() const
    {
        QFile file(filePath(QStringLiteral("filler")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (file.write(block) == block.size() && file.flush()) { }
    }
    void free() const { QFile::remove(filePath(QStringLiteral("filler"))); }

private:
    QString m_path;
    bool m_mounted = false;
};
