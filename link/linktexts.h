// SPDX-License-Identifier: MIT
#pragma once

#include "journalpriority.h"

#include <readertexts.h>

#include <QList>
#include <QString>

#include <utility>

// Every event-log suffix the link, the state folder and the window write, in one place: what
// the operator reads, and what the README and the manual pages quote. A text with values has
// them as %1, %2; kJournalPriorities below gives each text its weight in the journal.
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
inline const QString kTableCleared = QStringLiteral(" : Таблица очищена!!!");
inline const QString kRowsRemoved = QStringLiteral(" (удалено %1 строк)");
inline const QString kRateChanged = QStringLiteral(" : Скорость порта изменена: %1 бод");
// The logger's summary, every hour and at SIGUSR1.
inline const QString kHourSummary
    = QStringLiteral(" : За час сохранено %1 показаний, в очереди %2");
inline const QString kTrayMissing
    = QStringLiteral(" : Область уведомлений недоступна, окно не убрано");

inline const QString kStoreFailed = QStringLiteral(" : Ошибка SaveSQL!!! %1");
// A reading the database refused for its value (%1), and its words (%2): kept in the outbox's
// set-aside table, or, without an outbox, not kept at all.
inline const QString kValueRefused
    = QStringLiteral(" : Показание «%1» не принято базой и отложено (%2)");
inline const QString kValueRefusedLost
    = QStringLiteral(" : Показание «%1» не принято базой и не сохранено (%2)");
// The plain reasons that follow the failure texts named after routines.
inline const QString kDeleteRefused
    = QStringLiteral(" : Старейшая строка таблицы Темп не удалена (%1)");
inline const QString kClearRefused = QStringLiteral(" : Таблица Темп не очищена (%1)");
// A rate the open port refused (%1: the serial component's message, with the port and rate).
inline const QString kRateRefused = QStringLiteral(" : Скорость не изменена: %1");
// A press of "Связь" that linked nothing (%1: why, as its message box says it), and the
// database that had opened before the port failed, closed again.
inline const QString kLinkFailed = QStringLiteral(" : Связь не установлена: %1");
inline const QString kClosedAgain
    = QStringLiteral(" : Соединение с базой закрыто: порт не открылся");
inline const QString kDatabaseLost
    = QStringLiteral(" : Нет связи с базой, показания сохраняются на диске (%1)");
inline const QString kDatabaseBack
    = QStringLiteral(" : Связь с базой восстановлена, доставлено %1 показаний");
inline const QString kDatabaseHung = QStringLiteral(
    " : База данных не отвечает %1 с: соединение оставлено, показания сохраняются на диске");
// Why the database is away, when it is a hang.
inline const QString kServerSilent = QStringLiteral("сервер не отвечает %1 с");
inline const QString kLoginRefused
    = QStringLiteral(" : Сервер отклонил вход, следующая попытка через %1 мин (%2)");
inline const QString kLeftoverFound = QStringLiteral(" : В очереди с прошлого раза: %1, доставляются");
inline const QString kLeftUndelivered
    = QStringLiteral(" : Не доставлено: %1, ждут в очереди до следующей связи");
inline const QString kOtherTargetWaiting
    = QStringLiteral(" : В очереди %1 показаний для другой базы (%2), они ждут связи с ней");
inline const QString kTargetUnknown
    = QStringLiteral("база не записана, см. pirolan-logger --outbox-assign");
inline const QString kOutboxFailed
    = QStringLiteral(" : Очередь показаний недоступна, показания хранятся в памяти: %1");
inline const QString kOutboxBack
    = QStringLiteral(" : Очередь показаний снова доступна, записано из памяти: %1");
inline const QString kOutboxUnreadable
    = QStringLiteral(" : Очередь показаний не читается, доставка приостановлена: %1");
inline const QString kHeldDropped
    = QStringLiteral(" : Память для показаний переполнена, удалено старейших: %1");
inline const QString kOutboxTrimmed
    = QStringLiteral(" : Очередь показаний переполнена, удалено старейших: %1");
// The service's watchdog: a thread of the link stopped answering, and systemd restarts it.
inline const QString kThreadSilent
    = QStringLiteral(" : Поток %1 не отвечает %2 с, служба будет перезапущена");

// The history file of the trend (%1 its path): a convenience, so none of these stops the link.
inline const QString kHistoryUnavailable = QStringLiteral(
    " : Файл истории %1 не записывается: %2. Показания в базу и очередь идут как прежде, "
    "в историю графика нет; освободите место на диске или дайте права на запись, "
    "новая попытка через %3 мин");
inline const QString kHistoryBack = QStringLiteral(" : Файл истории %1 снова записывается");
inline const QString kHistorySetAside
    = QStringLiteral(" : Файл истории %1 повреждён, отложен как %2; начат новый");

// The state folder (%1 its path).
inline const QString kFolderOpenToOthers = QStringLiteral(
    " : Папка %1 доступна другим пользователям (права %2): показания и журнал в ней могут "
    "прочесть другие; закрыть её: chmod 700 %1");
inline const QString kFolderNotCreated = QStringLiteral(" : Папка %1 не создана: %2");
inline const QString kFolderNotLocked = QStringLiteral(
    " : Папка %1 не заблокирована (%2): вторая программа на этой папке не будет остановлена");

// The service's status line (systemctl status): the link at a glance, then the counts.
inline const QString kStatusLinked = QStringLiteral("Связь ОК");
inline const QString kStatusDatabaseAway = QStringLiteral("Нет связи с базой: %1");
inline const QString kStatusMeterAway = QStringLiteral("Прибор недоступен");
inline const QString kStatusSilent = QStringLiteral("Нет данных %1 с");
inline const QString kStatusConnecting = QStringLiteral("Соединение с базой");
inline const QString kStatusNotLinked = QStringLiteral("Нет связи: %1");
inline const QString kStatusStopping = QStringLiteral("Остановка");
inline const QString kStatusCounts = QStringLiteral("в очереди %1, сегодня сохранено %2");

// The clear's line, with the rows it removed where the database told them.
inline QString tableCleared(qint64 removed)
{
    return removed < 0 ? kTableCleared : kTableCleared + kRowsRemoved.arg(removed);
}

inline QString rateChanged(qint32 baudRate)
{
    return kRateChanged.arg(baudRate);
}

inline QString hourSummary(qint64 stored, qint64 waiting)
{
    return kHourSummary.arg(stored).arg(waiting);
}

inline QString storeFailed(const QString &kind, const QString &message)
{
    return kStoreFailed.arg(kindAndMessage(kind, message));
}

inline QString valueRefused(const QString &t1, const QString &message, bool setAside)
{
    return (setAside ? kValueRefused : kValueRefusedLost).arg(t1, message);
}

inline QString linkFailed(const QString &kind, const QString &message)
{
    return kLinkFailed.arg(kind.isEmpty() ? message : kindAndMessage(kind, message));
}

inline QString databaseLost(const QString &kind, const QString &message)
{
    return kDatabaseLost.arg(kindAndMessage(kind, message));
}

inline QString databaseBack(qint64 delivered)
{
    return kDatabaseBack.arg(delivered);
}

inline QString databaseHung(qint64 seconds)
{
    return kDatabaseHung.arg(seconds);
}

inline QString loginRefused(int pauseMinutes, const QString &kind, const QString &message)
{
    return kLoginRefused.arg(QString::number(pauseMinutes), kindAndMessage(kind, message));
}

inline QString leftoverFound(qint64 waiting)
{
    return kLeftoverFound.arg(waiting);
}

inline QString leftUndelivered(qint64 waiting)
{
    return kLeftUndelivered.arg(waiting);
}

inline QString otherTargetWaiting(const QString &target, qint64 waiting)
{
    return kOtherTargetWaiting.arg(
        QString::number(waiting), target.isEmpty() ? kTargetUnknown : target);
}

inline QString outboxFailed(const QString &message)
{
    return kOutboxFailed.arg(message);
}

inline QString outboxBack(qint64 held)
{
    return kOutboxBack.arg(held);
}

inline QString outboxUnreadable(const QString &message)
{
    return kOutboxUnreadable.arg(message);
}

inline QString heldDropped(qint64 dropped)
{
    return kHeldDropped.arg(dropped);
}

inline QString outboxTrimmed(qint64 dropped)
{
    return kOutboxTrimmed.arg(dropped);
}

inline QString historyUnavailable(const QString &path, const QString &reason, int retryMinutes)
{
    return kHistoryUnavailable.arg(path, reason, QString::number(retryMinutes));
}

inline QString historyBack(const QString &path)
{
    return kHistoryBack.arg(path);
}

inline QString historySetAside(const QString &path, const QString &asidePath)
{
    return kHistorySetAside.arg(path, asidePath);
}

inline QString threadSilent(const QString &thread, qint64 seconds)
{
    return kThreadSilent.arg(thread, QString::number(seconds));
}

// Each text's weight in the journal (journalctl -p): a reading lost or not stored, or a failure
// that needs someone, is an error; an outage, a meter away, silence and a full outbox are
// warnings; the rest is information. A text not listed here is information.
inline const QList<std::pair<QString, JournalPriority>> kJournalPriorities = {
    { kConnected, JournalPriority::Info },
    { kDisconnected, JournalPriority::Info },
    { kDeleteFailed, JournalPriority::Failure },
    { kClearFailed, JournalPriority::Failure },
    { kStale, JournalPriority::Warning },
    { kLiveAgain, JournalPriority::Info },
    { kTableCleared, JournalPriority::Info },
    { kTableCleared + kRowsRemoved, JournalPriority::Info },
    { kRateChanged, JournalPriority::Info },
    { kHourSummary, JournalPriority::Info },
    { kTrayMissing, JournalPriority::Warning },
    { kStoreFailed, JournalPriority::Failure },
    { kValueRefused, JournalPriority::Failure },
    { kValueRefusedLost, JournalPriority::Failure },
    { kDeleteRefused, JournalPriority::Failure },
    { kClearRefused, JournalPriority::Failure },
    { kLinkFailed, JournalPriority::Failure },
    { kRateRefused, JournalPriority::Failure },
    { kClosedAgain, JournalPriority::Info },
    { kDatabaseLost, JournalPriority::Warning },
    { kDatabaseBack, JournalPriority::Info },
    { kDatabaseHung, JournalPriority::Warning },
    { kLoginRefused, JournalPriority::Failure },
    { kLeftoverFound, JournalPriority::Info },
    { kLeftUndelivered, JournalPriority::Info },
    { kOtherTargetWaiting, JournalPriority::Warning },
    { kOutboxFailed, JournalPriority::Failure },
    { kOutboxBack, JournalPriority::Info },
    { kOutboxUnreadable, JournalPriority::Failure },
    { kHeldDropped, JournalPriority::Failure },
    { kOutboxTrimmed, JournalPriority::Warning },
    { kThreadSilent, JournalPriority::Failure },
    { kHistoryUnavailable, JournalPriority::Warning },
    { kHistoryBack, JournalPriority::Info },
    { kHistorySetAside, JournalPriority::Warning },
    { kFolderOpenToOthers, JournalPriority::Warning },
    { kFolderNotCreated, JournalPriority::Failure },
    { kFolderNotLocked, JournalPriority::Warning },
    { ReaderTexts::kDeviceLost, JournalPriority::Warning },
    { ReaderTexts::kDeviceBack, JournalPriority::Info },
    { ReaderTexts::kDeviceAwaited, JournalPriority::Warning },
    { ReaderTexts::kOverflow, JournalPriority::Failure },
    { ReaderTexts::kReadFailed, JournalPriority::Failure },
    { ReaderTexts::kParseFailed, JournalPriority::Failure },
    { ReaderTexts::kLineDropped, JournalPriority::Failure },
};

} // namespace LinkTexts
