// SPDX-License-Identifier: MIT
#include "portfailure.h"

#include "portcheck.h"

namespace PortFailure {

namespace {

// Each text below starts with one of these four messages. text() then adds the path and the
// reason.
const QString kNoSuchPort = QStringLiteral("Попытка открыть несуществующий COM-порт");
const QString kPortBusy = QStringLiteral("Порт занят другой программой");
const QString kSetupComm = QStringLiteral("Ошибка функции SetupComm");
const QString kSetCommState = QStringLiteral("Ошибка функции SetCommState");

// For example, text(kSetupComm, "/dev/null", reason) gives the message, ": /dev/null — ", then the
// reason.
QString text(const QString &message, const QString &path, const QString &reason)
{
    return message + QStringLiteral(": ") + path + QStringLiteral(" — ") + reason;
}

QString holderText(std::optional<qint64> holder)
{
    // With no holder pid, generic words are used. A pid whose comm cannot be read (the process
    // ended, say) shows the pid alone; otherwise it shows "name (pid N)".
    if (!holder)
        return QStringLiteral("другой процесс");
    const QString program = PortCheck::programName(*holder);
    if (program.isEmpty())
        return QStringLiteral("процесс %1").arg(*holder);
    return QStringLiteral("%1 (pid %2)").arg(program).arg(*holder);
}

} // namespace

QString noPortChosen()
{
    // There is no path to show, so the reason follows the message directly instead of going
    // through text().
    return kNoSuchPort + QStringLiteral(": порт не выбран");
}

QString noSuchDevice(const QString &path)
{
    return text(kNoSuchPort, path,
        QStringLiteral(
            "нет такого устройства: проверьте, что прибор подключён, и выберите его порт"));
}

QString directory(const QString &path)
{
    return text(kNoSuchPort, path, QStringLiteral("это каталог, а не устройство"));
}

QString notATerminal(const QString &path)
{
    // A device that is not a terminal falls under the SetupComm message, not under the
    // no-such-port one.
    return text(kSetupComm, path, QStringLiteral("не последовательный порт"));
}

QString busy(const QString &path, std::optional<qint64> holder)
{
    return text(kPortBusy, path,
        QStringLiteral("его держит ") + holderText(holder)
            + QStringLiteral(": закройте эту программу или выберите другой порт"));
}

QString noAccess(const QString &path, const QString &group)
{
    const QString reason = QStringLiteral("нет прав на чтение и запись");
    // The group is empty when PortCheck::missingGroup found none that would help, or when stat
    // failed. The reason then ends without the group clause.
    if (group.isEmpty())
        return text(kSetupComm, path, reason);
    return text(kSetupComm, path, reason + QStringLiteral(" (нужна группа %1)").arg(group));
}

QString setupFailed(const QString &path, const QString &reason)
{
    return text(kSetupComm, path, reason);
}

QString rateRefused(const QString &path, qint32 baudRate)
{
    // A refused rate is the one failure reported under the SetCommState message.
    return text(kSetCommState, path, QStringLiteral("скорость %1 бод не принята").arg(baudRate));
}

} // namespace PortFailure
