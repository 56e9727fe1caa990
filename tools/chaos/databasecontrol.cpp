// SPDX-License-Identifier: MIT
#include "databasecontrol.h"

#include <QDateTime>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

// Steps run one at a time in the order queued; a new step starts at once only when none is
// running.
void DatabaseControl::enqueue(std::function<void(Done)> step)
{
    m_queue.append(std::move(step));
    if (!m_busy)
        runNext();
}

void DatabaseControl::runNext()
{
    if (m_queue.isEmpty())
        return;
    m_busy = true;
    // The queue moves on only when the step calls its Done; a step that never calls it leaves
    // m_busy true and stalls every later step.
    const std::function<void(Done)> step = m_queue.takeFirst();
    step([this](const QString &error) {
        // Onward from the event loop: a step that is done at once does not recurse.
        QTimer::singleShot(0, this, [this, error] {
            m_busy = false;
            // A failure is reported but does not stop the queue: the next step still runs.
            if (!error.isEmpty())
                emit failed(error);
            runNext();
        });
    });
}

void DatabaseControl::runAside(const QString &program, const QStringList &arguments, Done done,
    const QProcessEnvironment &environment)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment);
    // Merged channels let readAll return stdout and stderr together for the failure message.
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::finished, this,
        [process, program, arguments, done](int exitCode, QProcess::ExitStatus status) {
            process->deleteLater();
            // A nonzero exit or a crash reports the program, its arguments and its output
            // collapsed onto one line.
            if (status == QProcess::NormalExit && exitCode == 0)
                done({});
            else
                done(QStringLiteral("%1 %2 failed: %3")
                         .arg(program, arguments.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(process->readAll()).simplified()));
        });
    connect(process, &QProcess::errorOccurred, this,
        [process, program, done](QProcess::ProcessError error) {
            // Only a start failure is reported here: Qt emits no finished() for it, while other
            // errors are followed by finished(), which reports them.
            if (error != QProcess::FailedToStart)
                return;
            process->deleteLater();
            done(QStringLiteral("%1 could not be started").arg(program));
        });
    process->start(program, arguments);
}

QString DatabaseControl::fillWindow(QSqlDatabase &db, qint64 rows, const QString &timeForm)
{
    // Statements, never cursors: the T-SQL engine takes none through FreeTDS.
    QSqlQuery clear(db);
    clear.setForwardOnly(true);
    // Runs outside the transaction below, so a later rollback leaves the table empty.
    if (!clear.exec(QStringLiteral("DELETE FROM Темп")))
        return clear.lastError().text();
    // Times of a day long past, a millisecond apart: "Delete Cir" takes these first.
    const QDateTime first(QDate(2000, 1, 1), QTime(0, 0));
    // 1200 rows, for example, go as statements of 500, 500 and 200 rows.
    constexpr qint64 kRowsPerStatement = 500;
    db.transaction();
    for (qint64 done = 0; done < rows; done += kRowsPerStatement) {
        QStringList values;
        for (qint64 i = done; i < std::min(rows, done + kRowsPerStatement); ++i)
            values << QStringLiteral("('%1', %2)")
                          .arg(first.addMSecs(i).toString(timeForm))
                          .arg(kWindowValue);
        QSqlQuery insert(db);
        insert.setForwardOnly(true);
        if (!insert.exec(QStringLiteral("INSERT INTO Темп (Время, Темп_Улица) VALUES ")
                + values.join(QLatin1Char(',')))) {
            db.rollback();
            return insert.lastError().text();
        }
    }
    return db.commit() ? QString() : db.lastError().text();
}

std::optional<QList<TableRow>> DatabaseControl::selectTable(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Sorting on the value too gives rows with equal times a fixed order.
    if (!query.exec(
            QStringLiteral("SELECT Время, Темп_Улица FROM Темп ORDER BY Время, Темп_Улица"))) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    QList<TableRow> rows;
    while (query.next()) {
        const QVariant time = query.value(0);
        // Date-time columns become ISO text with milliseconds; other columns are taken as text, so
        // verify compares times as strings.
        rows.append({ time.metaType().id() == QMetaType::QDateTime
                ? time.toDateTime().toString(Qt::ISODateWithMs)
                : time.toString(),
            query.value(1).toDouble() });
    }
    return rows;
}
