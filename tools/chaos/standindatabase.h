// SPDX-License-Identifier: MIT
#pragma once

#include "databasecontrol.h"

#include <QProcess>

// The SQL Server stand-in of the tests (tests/tools/tds_stub.py) on a port of its own, its
// table in an SQLite file read directly. Away: the stand-in killed and started again on the
// same port. Hung: its process stopped with SIGSTOP, then continued.
class StandInDatabase : public DatabaseControl
{
    Q_OBJECT
public:
    StandInDatabase(const QString &folder, qint64 runSeconds, QObject *parent = nullptr);
    ~StandInDatabase() override;

    QString title() const override { return QStringLiteral("SQL Server stand-in"); }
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
    int listeningCount() const;
    bool sendSignal(int number);
    void launch();

    QString m_folder;
    QString m_file;
    QString m_log;
    QString m_passwordFile;
    qint64 m_runSeconds;
    quint16 m_port = 0;
    QProcess m_process;
    int m_starts = 0;
};
