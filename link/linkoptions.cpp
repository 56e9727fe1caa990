// SPDX-License-Identifier: MIT
#include "linkoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPort = QStringLiteral("port");
const QString kBaud = QStringLiteral("baud");
const QString kServer = QStringLiteral("server");
const QString kLogin = QStringLiteral("login");
const QString kPasswordFile = QStringLiteral("password-file");
const QString kIntegrated = QStringLiteral("integrated");
const QString kSave = QStringLiteral("save");
const QString kDelete = QStringLiteral("delete");
const QString kStateDir = QStringLiteral("state-dir");
const QString kOutboxLimit = QStringLiteral("outbox-limit");

} // namespace

// Each field left out falls back: no server or password gives an empty string, no login gives
// defaultLogin, and integrated is passed as parsed.
LoginInput LinkOptions::loginInput(const QString &defaultLogin) const
{
    return { server.value_or(QString()), login.value_or(defaultLogin), password.value_or(QString()),
        integrated };
}

// Built once on the first call. Both the help text of --baud and the check in readLinkOptions use
// this list, so they always agree.
const QStringList &standardBaudRates()
{
    static const QStringList rates = { "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
        "19200", "38400", "56000", "57600", "115200", "128000", "256000" };
    return rates;
}

namespace {

// Only declares the options. Their values are read and checked later by readLinkOptions under the
// same names.
void addLinkOptions(QCommandLineParser &parser)
{
    parser.addOption({ kPort,
        QStringLiteral("The meter's port: a device path such as /dev/ttyUSB0 or "
                       "/dev/serial/by-id/..., or a name such as ttyS0. The window adds each "
                       "one given to its port list and selects the first."),
        QStringLiteral("DEVICE") });
    parser.addOption({ kBaud,
        QStringLiteral("The port's rate (default 9600): one of %1.")
            .arg(standardBaudRates().join(QStringLiteral(", "))),
        QStringLiteral("N") });
    parser.addOption({ kServer,
        QStringLiteral("The database server: host\\instance, host,port, an ODBC data source "
                       "name, or the path of an SQLite file."),
        QStringLiteral("TEXT") });
    parser.addOption(
        { kLogin, QStringLiteral("The login name (default sa)."), QStringLiteral("NAME") });
    parser.addOption({ kPasswordFile,
        QStringLiteral("Reads the password from FILE, a regular file of at most 4 KiB (one "
                       "line end at its end is dropped). The password is never taken on the "
                       "command line."),
        QStringLiteral("FILE") });
    // A flag without a value name, so isSet is the only way it is read.
    parser.addOption({ kIntegrated,
        QStringLiteral("Logs in with the operating system's account (Integrated Security) "
                       "instead of a login and password.") });
    parser.addOption({ kSave, QStringLiteral("Stores T1 of every reading (Save SQL).") });
    parser.addOption({ kDelete,
        QStringLiteral("Deletes the oldest row after every reading (Delete Cir), so the table "
                       "stays a rolling window.") });
    parser.addOption({ kStateDir,
        QStringLiteral("Folder of the outbox that keeps readings until the database has them, "
                       "and of events.log (default: $XDG_STATE_HOME/pirolan, or "
                       "~/.local/state/pirolan)."),
        QStringLiteral("DIR") });
    parser.addOption({ kOutboxLimit,
        QStringLiteral("Largest size of the outbox, such as 1G or 512M (1G, at least 1M); past "
                       "it the oldest readings are dropped, with a log line."),
        QStringLiteral("SIZE") });
}

// The message of the first bad option, if any (an unreadable password file, a rate no port
// takes, ...).
std::optional<QString> readLinkOptions(const QCommandLineParser &parser, LinkOptions &options)
{
    // values() gives every --port in the order given, and an empty list when there is none.
    options.ports = parser.values(kPort);
    // The rate must match the list's text exactly: "9600" passes, while "09600" or "9600.0" are
    // refused. So toInt below never sees text it cannot convert.
    if (parser.isSet(kBaud)) {
        const QString rate = parser.value(kBaud);
        if (!standardBaudRates().contains(rate))
            return QStringLiteral("--baud: not a rate the port takes: %1 (one of %2)")
                .arg(rate, standardBaudRates().join(QStringLiteral(", ")));
        options.baudRate = rate.toInt();
    }
    if (parser.isSet(kServer))
        options.server = parser.value(kServer);
    if (parser.isSet(kLogin))
        options.login = parser.value(kLogin);
    // Checked before the file is opened, so the conflicting pair is refused without touching the
    // file.
    if (parser.isSet(kPasswordFile) && parser.isSet(kIntegrated))
        return QStringLiteral("--password-file and --integrated exclude each other");
    if (parser.isSet(kPasswordFile)) {
        QString error;
        // On failure readPasswordFile returns nullopt and has already put its message in error.
        options.password = readPasswordFile(parser.value(kPasswordFile), &error);
        if (!options.password)
            return error;
    }
    options.integrated = parser.isSet(kIntegrated);
    options.save = parser.isSet(kSave);
    options.deleteOldest = parser.isSet(kDelete);
    if (parser.isSet(kStateDir)) {
        // A value given but empty, as in --state-dir=, is refused rather than kept as an empty
        // folder.
        if (parser.value(kStateDir).isEmpty())
            return QStringLiteral("--state-dir needs a folder");
        options.stateDirectory = parser.value(kStateDir);
    }
    if (parser.isSet(kOutboxLimit)) {
        // parseByteSize gives 0 for text that is no size, which the first test catches. "512K"
        // parses to 524288 and then fails the 1 MiB minimum with the second message.
        options.outboxLimitBytes = parseByteSize(parser.value(kOutboxLimit));
        if (options.outboxLimitBytes <= 0)
            return QStringLiteral("--outbox-limit: not a size: %1 (for example 1G, 512M)")
                .arg(parser.value(kOutboxLimit));
        if (options.outboxLimitBytes < LinkOptions::kMinimumOutboxBytes)
            return QStringLiteral("--outbox-limit: %1 is too small: at least 1M (%2 bytes)")
                .arg(parser.value(kOutboxLimit))
                .arg(LinkOptions::kMinimumOutboxBytes);
    }
    // When an error returns earlier, the fields read before it are already set in options.
    return std::nullopt;
}

} // namespace

// Exit code 2, with the message followed by a pointer to --help.
CommandEnd badArgument(const QString &program, const QString &message)
{
    return { 2, message + QStringLiteral("\nTry '%1 --help'.\n").arg(program) };
}

std::optional<CommandEnd> readLinkCommand(QCommandLineParser &parser, const QStringList &arguments,
    const QString &program, const QString &versionName, LinkOptions &options,
    const QList<QCommandLineOption> &ownOptions, const QString &helpNote)
{
    // The returned options are kept so isSet can test them after parsing.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    addLinkOptions(parser);
    parser.addOptions(ownOptions);
    // parse() reports an unknown option or a missing value through errorText instead of ending the
    // process, so the caller chooses how to end.
    if (!parser.parse(arguments))
        return badArgument(program, parser.errorText());
    if (!parser.positionalArguments().isEmpty()) {
        return badArgument(program,
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    }
    // Help and version come before the option values are checked. For example, "--help --baud 7"
    // prints the help and ends with 0.
    if (parser.isSet(help)) {
        // Before the application object exists the parser does not know its own name.
        return CommandEnd { 0,
            parser.helpText().replace(QStringLiteral("<executable_name>"), program) + helpNote };
    }
    if (parser.isSet(version)) {
        return CommandEnd { 0,
            versionName + QLatin1Char(' ') + QCoreApplication::applicationVersion()
                + QLatin1Char('\n') };
    }
    if (const auto bad = readLinkOptions(parser, options))
        return badArgument(program, *bad);
    return std::nullopt;
}

// Every failure returns nullopt and writes *error, so error must point somewhere whenever a
// failure is possible.
std::optional<QString> readPasswordFile(const QString &path, QString *error)
{
    // The prefix tells the user which option the message is about.
    const auto fail = [error](const QString &why) {
        *error = QStringLiteral("--password-file: ") + why;
        return std::nullopt;
    };
    const auto cannotRead = [&path](int failure) {
        return QStringLiteral("cannot read %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(failure)));
    };
    const QString tooLarge
        = QStringLiteral("%1 is too large to be a password file (more than %2 bytes)")
              .arg(path)
              .arg(kPasswordFileMaxBytes);
    // Refused before open, with an empty name in the message.
    if (path.isEmpty())
        return fail(QStringLiteral("cannot read : no file named"));
    // Without O_NONBLOCK a FIFO with no writer would hold the start for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is read right away, before any other call can change it.
    if (fd < 0)
        return fail(cannotRead(errno));
    // Closes the descriptor on every return from here on.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat status = {};
    // fstat checks the descriptor that was opened, not the path again. S_ISREG refuses a FIFO, a
    // device or a folder.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    // A file over the limit is refused before anything is read from it.
    if (status.st_size > kPasswordFileMaxBytes)
        return fail(tooLarge);
    // One byte more than allowed tells a file that grew since fstat.
    QByteArray content(kPasswordFileMaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    // Short reads go on until end of file or a full buffer, and EINTR is retried. A 10-byte file:
    // the first read gives 10, the second gives 0, so got is 10.
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, size_t(content.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(cannotRead(errno));
        if (n == 0)
            break;
        got += n;
    }
    // got reaching kPasswordFileMaxBytes + 1 means the file grew past the limit after fstat.
    if (got > kPasswordFileMaxBytes)
        return fail(tooLarge);
    content.truncate(got);
    // Only one line end is dropped: "pw\r\n" becomes "pw", and "pw\n\n" becomes "pw\n". An empty
    // file gives an empty password, not a failure.
    if (content.endsWith('\n'))
        content.chop(1);
    if (content.endsWith('\r'))
        content.chop(1);
    return QString::fromUtf8(content);
}

QString defaultStateDirectory()
{
    // An empty or relative XDG_STATE_HOME is not absolute, so the home folder is used instead, as
    // the XDG base directory specification asks.
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base
        = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/pirolan");
}

qint64 parseByteSize(const QString &text)
{
    // Digits, then an optional K, M, G or T, then an optional B or iB, in any case, with spaces
    // allowed around them. "1K", "1KB" and "1KiB" all mean 1024, and a fraction does not match.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d+)\\s*([KMGT]?)(i?B)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    // A digit run beyond the qint64 range fails here and gives 0.
    qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return 0;
    const QString unit = match.captured(2).toUpper();
    // "512M" has value 512 and shift 20, giving 536870912. A bare number or "B" keeps shift 0.
    const int shift = unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : unit == "T" ? 40 : 0;
    // The largest value that can be shifted without overflow is max >> shift. For T that is
    // 8388607, so "9000000T" gives 0. "0" also gives 0, which callers treat as no size.
    if (value > (std::numeric_limits<qint64>::max() >> shift))
        return 0;
    return value << shift;
}
