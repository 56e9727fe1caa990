// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Every event-log suffix the link writes, in one place: what the operator reads, and what the
// README and the manual pages quote.
namespace LinkTexts {

inline QString kindAndMessage(const QString &kind, const QString &message)
{
    return kind + QStringLiteral(" - ") + message;
}

inline const QString kConnected = QStringLiteral(" : Соединение MSSQL ОК!");
inline const QString kDisconnected = QStringLiteral(" : Отключение от базы!");
inline const QString kDeleteFailed = QStringLiteral(" : DelMySQL!!!");
inline const QString kClearFailed = QStringLiteral(" : DelTableError!!!");
inline const QString kStale = QStringLiteral(" : Нет данных от прибора");
inline const QString kLiveAgain = QStringLiteral(" : Данные снова поступают");

inline QString storeFailed(const QString &kind, const QString &message)
{
    return QStringLiteral(" : Ошибка SaveSQL!!! ") + kindAndMessage(kind, message);
}

inline QString databaseLost(const QString &kind, const QString &message)
{
    return QStringLiteral(" : Нет связи с базой, показания сохраняются на диске (")
        + kindAndMessage(kind, message) + QLatin1Char(')');
}

inline QString databaseBack(qint64 delivered)
{
    return QStringLiteral(" : Связь с базой восстановлена, доставлено %1 показаний").arg(delivered);
}

inline QString databaseHung(qint64 seconds)
{
    return QStringLiteral(" : База данных не отвечает %1 с: соединение оставлено, показания "
                          "сохраняются на диске")
        .arg(seconds);
}

inline QString loginRefused(int pauseMinutes, const QString &kind, const QString &message)
{
    return QStringLiteral(" : Сервер отклонил вход, следующая попытка через %1 мин (")
               .arg(pauseMinutes)
        + kindAndMessage(kind, message) + QLatin1Char(')');
}

inline QString leftoverFound(qint64 waiting)
{
    return QStringLiteral(" : В очереди с прошлого раза: %1, доставляются").arg(waiting);
}

inline QString leftUndelivered(qint64 waiting)
{
    return QStringLiteral(" : Не доставлено: %1, ждут в очереди до следующей связи").arg(waiting);
}

inline QString otherTargetWaiting(const QString &target, qint64 waiting)
{
    const QString where = target.isEmpty()
        ? QStringLiteral("база не записана, см. pirolan-logger --outbox-assign")
        : target;
    return QStringLiteral(" : В очереди %1 показаний для другой базы (%2), они ждут связи с ней")
        .arg(waiting)
        .arg(where);
}

inline QString outboxFailed(const QString &message)
{
    return QStringLiteral(" : Очередь показаний недоступна, показания хранятся в памяти: ")
        + message;
}

inline QString outboxBack(qint64 held)
{
    return QStringLiteral(" : Очередь показаний снова доступна, записано из памяти: %1").arg(held);
}

inline QString outboxUnreadable(const QString &message)
{
    return QStringLiteral(" : Очередь показаний не читается, доставка приостановлена: ")
        + message;
}

inline QString heldDropped(qint64 dropped)
{
    return QStringLiteral(" : Память для показаний переполнена, удалено старейших: %1")
        .arg(dropped);
}

inline QString outboxTrimmed(qint64 dropped)
{
    return QStringLiteral(" : Очередь показаний переполнена, удалено старейших: %1").arg(dropped);
}

} // namespace LinkTexts
