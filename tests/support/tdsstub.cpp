// SPDX-License-Identifier: MIT
#include "tdsstub.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

// Lets the system pick a free localhost port, reads it, and releases it when probe goes so the
// stub can bind it; 0 when none could be had.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// A self-signed certificate for "localhost", made once per directory.
bool makeCertificate(const QTemporaryDir &dir)
{
    // Stubs sharing one directory reuse the first pair made there.
    if (QFile::exists(dir.filePath("stub-cert.pem")))
        return true;
    QProcess openssl;
    // -nodes leaves the key unencrypted so the stub can load it without a passphrase.
    openssl.start("openssl",
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-days", "2",
            "-keyout", dir.filePath("stub-key.pem"), "-out", dir.filePath("stub-cert.pem") });
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

} // namespace

TdsStub::TdsStub(const QTemporaryDir &dir)
    : TdsStub(dir, Options {})
{ }

TdsStub::TdsStub(const QTemporaryDir &dir, const Options &options)
    : m_password(options.password)
{
    // The random tag gives each stub its own table file and log, so several stubs in one directory
    // never mix them.
    const QString tag = QString::number(QRandomGenerator::global()->generate());
    m_databaseFile = dir.filePath("stub-" + tag + ".sqlite");
    m_logFile = dir.filePath("stub-" + tag + ".jsonl");
    const quint16 port = freePort();
    QStringList arguments { QStringLiteral(PIROLAN_SOURCE_DIR "/tests/tools/tds_stub.py"), "--port",
        QString::number(port), "--db", m_databaseFile, "--log", m_logFile, "--seconds", "900" };
    // Only a null password omits the option; an empty but non-null one is still passed.
    if (!options.password.isNull())
        arguments << "--password" << options.password;
    if (options.silentAfterPreLogin)
        arguments << "--silent-after-prelogin";
    if (!options.collation.isEmpty())
        arguments << "--collation" << options.collation;
    if (!options.encrypt.isEmpty()) {
        // Without a certificate m_arguments stays empty and start() is never called, so m_port
        // stays 0 and started() reports false.
        if (!makeCertificate(dir))
            return;
        arguments << "--encrypt" << options.encrypt << "--cert" << dir.filePath("stub-cert.pem")
                  << "--key" << dir.filePath("stub-key.pem");
    }
    // Kept so restart() launches the same process again with the same port, files and options.
    m_arguments = arguments;
    if (start())
        m_port = port;
}

bool TdsStub::start()
{
    // Counts "listening" entries instead of checking for one, because a restart appends to the
    // same log. Success needs the count to rise above the value read before the launch: with 1
    // entry from the first start, restart() waits for a second.
    const auto listening = [this] {
        QFile file(m_logFile);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("\"listening\"")) : 0;
    };
    const int before = listening();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start("python3", m_arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    // It logs "listening" once the port is bound.
    QDeadlineTimer deadline(15000);
    // Gives up after 15 s, or at once when the process exits.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (listening() > before)
            return true;
        QThread::msleep(20);
    }
    return false;
}

void TdsStub::stop()
{
    // The kill drops every connection at once, while the SQLite file stays for restart().
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool TdsStub::restart()
{
    stop();
    return start();
}

// The process keeps its socket while stopped, so clients stay connected but get no answer until
// resume().
void TdsStub::pause()
{
    ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void TdsStub::resume()
{
    ::kill(pid_t(m_process.processId()), SIGCONT);
}

TdsStub::~TdsStub()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString TdsStub::server() const
{
    // Shows port 0 when the stub never started.
    return QStringLiteral("127.0.0.1,%1").arg(m_port);
}

LoginInput TdsStub::login(const QString &user) const
{
    // A password of its own even where none is checked, so no error text may show it.
    return { server(), user, m_password.isNull() ? QStringLiteral("Stub-Pw9") : m_password, false };
}

QList<QJsonObject> TdsStub::log() const
{
    QList<QJsonObject> entries;
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        // Lines that do not parse to a JSON object, such as a partly written last line, are
        // skipped.
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
        if (line.isObject())
            entries.append(line.object());
    }
    return entries;
}

int TdsStub::roundTrips(const QStringList &types) const
{
    int count = 0;
    const QList<QJsonObject> entries = log();
    // Counts only entries from m_logFrom on. If forgetLog() saw 5 entries and the log now has 8,
    // of which 2 are of the given types, the result is 2.
    for (qsizetype i = m_logFrom; i < entries.size(); ++i) {
        if (types.contains(entries[i].value("type").toString()))
            ++count;
    }
    return count;
}

void TdsStub::forgetLog()
{
    // Later roundTrips() calls start counting at the current end of the log.
    m_logFrom = log().size();
}
