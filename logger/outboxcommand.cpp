// SPDX-License-Identifier: MIT
#include "outboxcommand.h"

#include <linkcontroller.h>
#include <linkoptions.h>
#include <outbox.h>
#include <statefolder.h>

#include <pirolan/controltext.h>
#include <pirolan/pirolanerror.h>

#include <QLockFile>
#include <QSaveFile>

#include <cstdio>

namespace {

enum class Action { List, Export, Drop, Assign };

// One parsed outbox command. The target is empty for statements whose database was not recorded,
// and the state directory is never empty once parse returns.
struct Request
{
    Action action = Action::List;
    QString target;
    QString file;
    QString stateDirectory;
};

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// "" is how the outbox names statements whose database it did not record.
QString shown(const QString &target)
{
    return target.isEmpty() ? QStringLiteral("(неизвестна)") : escapedControls(target);
}

QString targetArgument(const QString &text)
{
    // "-" and the placeholder that shown() prints both name the unrecorded target, so a value
    // copied from the list can be given back.
    return text == QLatin1String("-") || text == QLatin1String("(неизвестна)") ? QString() : text;
}

// Takes the folder's lock for the change; the holder when another program has it.
std::optional<QString> lockFolder(QLockFile &lock)
{
    // A stale time of 0 means the lock is never taken over as stale. tryLock(0) then answers at
    // once, and a held lock reports its holder's application and pid.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return std::nullopt;
    qint64 pid = 0;
    QString host;
    QString application;
    lock.getLockInfo(&pid, &host, &application);
    return QStringLiteral("%1 (pid %2)").arg(application).arg(pid);
}

int list(Outbox &outbox)
{
    const auto targets = outbox.summary();
    if (targets.empty()) {
        print(stdout, QStringLiteral("Очередь пуста\n"));
        return 0;
    }
    for (const Outbox::TargetSummary &target : targets) {
        // One tab-separated line per target: its name, its count, then its oldest and newest
        // times.
        print(stdout,
            QStringLiteral("%1\t%2\t%3\t%4\n")
                .arg(shown(target.target))
                .arg(target.count)
                .arg(target.oldest, target.newest));
    }
    return 0;
}

// The trend's CSV: ';' between fields, ',' as the decimal mark, with a byte order mark, so a
// Russian spreadsheet opens it in columns. T2 to T5 are not kept in the outbox.
int exportTo(Outbox &outbox, const Request &request)
{
    // The UTF-8 byte order mark comes first, then the header row.
    QByteArray content("\xEF\xBB\xBF");
    content += QStringLiteral("Время;T1;T2;T3;T4;T5\n").toUtf8();
    for (const Outbox::Entry &entry : outbox.entriesFor(request.target)) {
        QString time = entry.statement.time;
        time.replace(QLatin1Char('T'), QLatin1Char(' '));
        QString value = entry.statement.t1;
        value.replace(QLatin1Char('.'), QLatin1Char(','));
        // Each row ends in four empty fields, for the T2 to T5 columns that the outbox does not
        // keep.
        content += (time + QLatin1Char(';') + value + QStringLiteral(";;;;\n")).toUtf8();
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(request.file);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return 0;
    print(stderr,
        QStringLiteral("pirolan-logger: не удалось записать %1: %2\n")
            .arg(request.file, file.errorString()));
    return 1;
}

std::optional<Request> parse(const QStringList &arguments, QString *error)
{
    Request request;
    bool found = false;
    // Index 0 is the program name. next() moves i past each value it takes, so a value is never
    // read again as an option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const auto next = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        std::optional<QString> value;
        if (argument == QLatin1String("--outbox-list")) {
            request.action = Action::List;
        } else if (argument == QLatin1String("--outbox-export")) {
            request.action = Action::Export;
            value = next();
            const std::optional<QString> file = next();
            if (!value || !file) {
                *error = QStringLiteral("--outbox-export ждёт базу и файл");
                return std::nullopt;
            }
            request.target = targetArgument(*value);
            request.file = *file;
        } else if (argument == QLatin1String("--outbox-drop")
            || argument == QLatin1String("--outbox-assign")) {
            request.action
                = argument.endsWith(QLatin1String("drop")) ? Action::Drop : Action::Assign;
            value = next();
            if (!value) {
                *error = QStringLiteral("%1 ждёт базу").arg(argument);
                return std::nullopt;
            }
            request.target = targetArgument(*value);
        } else if (argument == QLatin1String("--state-dir")) {
            value = next();
            if (!value) {
                *error = QStringLiteral("--state-dir ждёт папку");
                return std::nullopt;
            }
            request.stateDirectory = *value;
            // --state-dir is not a command, so it skips the check for a second command below.
            continue;
        } else {
            *error = QStringLiteral("с командами очереди допускается только --state-dir: %1")
                         .arg(argument);
            return std::nullopt;
        }
        // A second command, even the same one again, is refused.
        if (found) {
            *error = QStringLiteral("одна команда очереди за раз");
            return std::nullopt;
        }
        found = true;
    }
    // Assign moves the unrecorded target's statements to the named one, so an empty or "-" target
    // would name the same target it moves from.
    if (request.action == Action::Assign && request.target.isEmpty()) {
        *error = QStringLiteral("--outbox-assign ждёт базу, которой передать показания");
        return std::nullopt;
    }
    // With no list, export, drop or assign given, the action stays List, so only --state-dir lists
    // the outbox.
    if (request.stateDirectory.isEmpty())
        request.stateDirectory = defaultStateDirectory();
    return request;
}

} // namespace

std::optional<int> runOutboxCommand(const QStringList &arguments)
{
    // Any argument starting with --outbox-, except --outbox-limit, selects these commands.
    // --outbox-limit is left to the logger's own parsing.
    const bool asked
        = std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
              return argument.startsWith(QLatin1String("--outbox-"))
                  && argument != QLatin1String("--outbox-limit");
          });
    if (!asked)
        return std::nullopt;
    QString error;
    const std::optional<Request> request = parse(arguments, &error);
    if (!request) {
        print(stderr, QStringLiteral("pirolan-logger: %1\n").arg(error));
        // Bad arguments exit with 2, the same code the logger's parser uses.
        return 2;
    }
    Outbox outbox(LinkController::outboxPath(request->stateDirectory));
    const bool changes = request->action == Action::Drop || request->action == Action::Assign;
    try {
        // List and export open the outbox read-only and take no lock, so they run while a logger
        // holds the folder.
        if (!changes) {
            outbox.openReadOnly();
            return request->action == Action::List ? list(outbox) : exportTo(outbox, *request);
        }
        // The lock lives until this function returns, so drop and assign finish before another
        // program can claim the folder.
        QLockFile lock(StateFolder::lockPath(request->stateDirectory));
        if (const std::optional<QString> holding = lockFolder(lock)) {
            print(stderr,
                QStringLiteral("pirolan-logger: папка %1 занята: %2; остановите её, затем "
                               "повторите\n")
                    .arg(request->stateDirectory, *holding));
            return StateFolder::kHeldExitCode;
        }
        outbox.open();
        const qint64 changed = request->action == Action::Drop
            ? outbox.drop(request->target)
            : outbox.assignUnknown(request->target);
        print(stdout,
            (request->action == Action::Drop ? QStringLiteral("Удалено: %1\n")
                                             : QStringLiteral("Передано базе %2: %1\n"))
                .arg(changed)
                .arg(shown(request->target)));
        return 0;
    } catch (const PirolanError &failure) {
        // Outbox failures exit with 1.
        print(stderr, QStringLiteral("pirolan-logger: %1\n").arg(failure.message()));
        return 1;
    }
}
