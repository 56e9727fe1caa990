// SPDX-License-Identifier: MIT
// The link's options as both programs read them: the password file and the outbox's limit.
#include <linkoptions.h>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Data-driven tests for readPasswordFile and readLinkCommand; each data function fills rows that
// the matching test function runs once per row.
class tst_LinkOptions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void passwordFile_data();
    void passwordFile();
    void outboxLimit_data();
    void outboxLimit();

private:
    // Returns the full path of the new file in m_dir, or an empty string if it cannot be opened;
    // the QFile closes on return, so the content is on disk before any row uses it.
    QString writeFile(const QString &name, const QByteArray &content);

    // Shared by every row and deleted with the test object, so files from the data functions
    // outlast them.
    QTemporaryDir m_dir;
};

void tst_LinkOptions::initTestCase()
{
    // Both data functions build their paths inside m_dir, so nothing else can run without it.
    QVERIFY(m_dir.isValid());
}

QString tst_LinkOptions::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

void tst_LinkOptions::passwordFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("taken");
    // The password read, or the start of the message when the file is refused.
    QTest::addColumn<QString>("expected");

    // A FIFO with no writer would block a plain open for reading, so this row shows through the
    // timer in passwordFile whether the reader waits.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    QTest::newRow("a FIFO nobody writes")
        << fifo << false << "--password-file: " + fifo + " is not a regular file";
    QTest::newRow("an endless device")
        << "/dev/zero" << false << "--password-file: /dev/zero is not a regular file";
    QTest::newRow("a folder") << m_dir.path() << false
                              << "--password-file: " + m_dir.path() + " is not a regular file";
    // 5 × 1024 = 5120 bytes, past the 4096 that the "4 KiB exactly" row still accepts.
    const QString large = writeFile("large", QByteArray(5 * 1024, 'p'));
    QTest::newRow("5 KiB") << large << false
                           << "--password-file: " + large + " is too large to be a password file";
    QTest::newRow("missing") << m_dir.filePath("missing") << false
                             << "--password-file: cannot read " + m_dir.filePath("missing");
    // The CR LF line end is stripped, but the trailing space and semicolon stay in the password.
    QTest::newRow("one line, CR LF") << writeFile("crlf", "s3cr;t \r\n") << true << "s3cr;t ";
    QTest::newRow("4 KiB exactly")
        << writeFile("full", QByteArray(4096, 'q')) << true << QString(4096, QLatin1Char('q'));
    // An empty file still yields a value, an empty string rather than no password.
    QTest::newRow("empty, for SQLite") << writeFile("empty", {}) << true << QString();
}

// Only a small regular file is read; anything else is refused at once, never waited on.
void tst_LinkOptions::passwordFile()
{
    QFETCH(QString, path);
    QFETCH(bool, taken);
    QFETCH(QString, expected);
    QString error;
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> password = readPasswordFile(path, &error);
    // Two seconds bounds any blocking read on the FIFO or device rows.
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(password.has_value(), taken);
    if (taken) {
        QCOMPARE(*password, expected);
    } else {
        // Only the start is matched, so text after the path may vary; the full error is printed if
        // it fails.
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    }
}

void tst_LinkOptions::outboxLimit_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<qint64>("bytes"); // 0: refused
    QTest::newRow("one byte") << "1" << qint64(0);
    QTest::newRow("200 bytes") << "200" << qint64(0);
    QTest::newRow("64K") << "64K" << qint64(0);
    // 1048575 is 1M minus one byte, the largest refused value; 64K is 65536 bytes, also refused.
    QTest::newRow("a byte under 1M") << "1048575" << qint64(0);
    QTest::newRow("1M") << "1M" << qint64(1048576);
    // 512 × 1048576 = 536870912 bytes, showing the MiB suffix is read like M.
    QTest::newRow("512MiB") << "512MiB" << qint64(512) * 1048576;
    QTest::newRow("not a size") << "lots" << qint64(0);
}

// An outbox smaller than 1M would drop readings with the database up.
void tst_LinkOptions::outboxLimit()
{
    QFETCH(QString, limit);
    QFETCH(qint64, bytes);
    QCommandLineParser parser;
    LinkOptions options;
    const std::optional<CommandEnd> end = readLinkCommand(parser,
        { "pirolan-logger", "--outbox-limit", limit }, "pirolan-logger", "pirolan-logger", options);
    if (bytes == 0) {
        // A refused limit ends the command with exit code 2 and a message naming the option and
        // quoting the rejected text.
        QVERIFY(end);
        QCOMPARE(end->exitCode, 2);
        QVERIFY2(end->text.startsWith("--outbox-limit: "), qPrintable(end->text));
        QVERIFY2(end->text.contains(limit), qPrintable(end->text));
        return;
    }
    // No end means the command was accepted; if it ended anyway, its text is shown.
    QVERIFY2(!end, end ? qPrintable(end->text) : "");
    QCOMPARE(options.outboxLimitBytes, bytes);
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(tst_LinkOptions)
#include "tst_linkoptions.moc"
