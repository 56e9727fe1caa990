// SPDX-License-Identifier: MIT
#pragma once

#include "databasecontrol.h"

// The run's own PostgreSQL cluster (scripts/services.sh start_postgres), reached through a
// data source of the run's own. Away: the server stopped and started with its control script.
// Hung: the postmaster and every backend stopped with SIGSTOP, then continued.
class PostgresDatabase : public DatabaseControl
{
    Q_OBJECT
public:
    PostgresDatabase(const QString &folder, QObject *parent = nullptr);
    ~PostgresDatabase() override;

    // Empty when the environment names a cluster to use, otherwise what is missing.
    static QString missingEnvironment();

    QString title() const override { return QStringLiteral("PostgreSQL"); }
    QString setUp(qint64 windowRows) override;
    QStringList loggerArguments() const override;
    QProcessEnvironment loggerEnvironment() const override;
    QString passwordFile() const override;
    std::optional<QList<TableRow>> readTable(QString *error) override;

protected:
    void doTakeAway(Done done) override;
    void doBringBack(Done done) override;
    void doHang(Done done) override;
    void doResume(Done done) override;

private:
    // Opens the run's own connection; empty when done, otherwise why not.
    QString open();

    QString m_odbcIni;
    QList<qint64> m_stopped;
};
