// SPDX-License-Identifier: MIT
#pragma once

#include "databasecontrol.h"

#include <tsqlengine.h>

// SQL Server's road on a real T-SQL engine: a Babelfish server of the run's own, reached
// through FreeTDS as SQL Server is. Away: the server stopped and started again on its ports.
// Hung: every process of it stopped with SIGSTOP, then continued.
class BabelfishDatabase : public DatabaseControl
{
    Q_OBJECT
public:
    explicit BabelfishDatabase(const QString &folder, QObject *parent = nullptr);
    ~BabelfishDatabase() override;

    QString title() const override { return QStringLiteral("T-SQL engine (Babelfish)"); }
    QString setUp(qint64 windowRows) override;
    QStringList loggerArguments() const override;
    QString passwordFile() const override { return m_passwordFile; }
    std::optional<QList<TableRow>> readTable(QString *error) override;

protected:
    void doTakeAway(Done done) override;
    void doBringBack(Done done) override;
    void doHang(Done done) override;
    void doResume(Done done) override;

private:
    QString withConnection(const std::function<QString(QSqlDatabase &)> &work);
    void runScript(const TsqlEngine::Invocation &invocation, Done done);

    TsqlEngine m_engine;
    QString m_passwordFile;
};
