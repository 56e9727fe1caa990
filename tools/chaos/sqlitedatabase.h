// SPDX-License-Identifier: MIT
#pragma once

#include "databasecontrol.h"

#include <QTimer>

// A local SQLite file. Away: the file moved aside and back. Hung: another connection holds
// an exclusive lock on it, so every write waits and then finds it busy.
class SqliteDatabase : public DatabaseControl
{
    Q_OBJECT
public:
    SqliteDatabase(const QString &folder, QObject *parent = nullptr);
    ~SqliteDatabase() override;

    QString title() const override { return QStringLiteral("SQLite"); }
    QString setUp(qint64 windowRows) override;
    QStringList loggerArguments() const override;
    std::optional<QList<TableRow>> readTable(QString *error) override;

protected:
    void doTakeAway(Done done) override;
    void doBringBack(Done done) override;
    void doHang(Done done) override;
    void doResume(Done done) override;

private:
    bool move(const QString &from, const QString &to);
    void tryLock(Done done, int attemptsLeft);

    QString m_file;
    QTimer m_lockRetry;
};
