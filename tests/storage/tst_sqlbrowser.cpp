// SPDX-License-Identifier: MIT
#include <sqlbrowser.h>

#include <pirolan/pirolanerror.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {

// What the client sends for one instance: CLNT_UCAST_INST, the name, a NUL.
QByteArray request(const QByteArray &instance)
{
    // The request is the message byte, the name's bytes as given, then a terminating NUL:
    // request("SQLEXPRESS") is 12 bytes, 1 + 10 + 1, and the case of the name is kept.
    return QByteArray(1, '\x04') + instance + QByteArray(1, '\0');
}

// A Browser answer: SVR_RESP, the little-endian length of the text, the text.
QByteArray answer(const QByteArray &text)
{
    QByteArray datagram(1, '\x05');
    // The text length goes low byte first: a text of 300 bytes (0x012C) gives 0x2C, then 0x01.
    datagram.append(char(text.size() & 0xff)).append(char(text.size() >> 8)).append(text);
    return datagram;
}

QByteArray instanceBlock(const QByteArray &name, int port)
{
    // Each block ends with ";;", so blocks can be joined into one answer text listing several
    // instances, as the "several instances" row does.
    return "ServerName;DB1;InstanceName;" + name + ";IsClustered;No;Version;15.0.2000.5;tcp;"
        + QByteArray::number(port) + ";;";
}

// The port stays 0 and both error fields stay empty unless the matching signal fires.
struct Outcome
{
    quint16 port = 0;
    QString errorKind;
    QString error;
    qint64 elapsedMs = 0;
};

// The lookup and the fake Browser both run on this thread's event loop.
Outcome askBrowser(const QString &host, const QString &instance, int timeoutMs, quint16 port)
{
    // The timer starts before the lookup is built, so the elapsed time covers construction and
    // start as well as the wait.
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    InstancePortLookup lookup(host, instance, timeoutMs, port);
    QEventLoop loop;
    // The lambdas capture outcome and loop by reference; they only run inside loop.exec below,
    // while both are alive.
    QObject::connect(&lookup, &InstancePortLookup::found, &loop, [&](quint16 found) {
        outcome.port = found;
        loop.quit();
    });
    QObject::connect(&lookup, &InstancePortLookup::failed, &loop,
        [&](const QString &kind, const QString &message) {
            outcome.errorKind = kind;
            outcome.error = message;
            loop.quit();
        });
    lookup.start();
    loop.exec();
    outcome.elapsedMs = timer.elapsed();
    return outcome;
}

} // namespace

class TestSqlBrowser : public QObject
{
    Q_OBJECT
private slots:
    void lookUp_data();
    void lookUp();
    void unresolvableHost();
};

void TestSqlBrowser::lookUp_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QByteArrayList>("replies"); // sent 100 ms apart after each request
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QByteArray>("expectedRequest"); // empty: nothing may be sent
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");

    // The same text serves for silence and for an instance that lists no tcp port, so the lookup
    // treats the two alike.
    const QString noAnswer = QStringLiteral(
        "SQL Server Browser на 127.0.0.1 не ответил; укажите порт: 127.0.0.1,1433");

    QTest::newRow("one instance") << "SQLEXPRESS"
                                  << QByteArrayList { answer(instanceBlock("SQLEXPRESS", 49172)) }
                                  << 2000 << request("SQLEXPRESS") << 49172 << QString();
    QTest::newRow("several instances, name in other case")
        << "sqlexpress"
        << QByteArrayList { answer(instanceBlock("MSSQLSERVER", 1433)
               + instanceBlock("SQLEXPRESS", 49172) + instanceBlock("DEV", 50000)) }
        << 2000 << request("sqlexpress") << 49172 << QString();
    // None of these may end the lookup: "hello" is no answer, the second claims a length of 0x00ff
    // = 255 but carries 5 bytes of text, and the third is well formed but names no instance.
    QTest::newRow("stray datagrams before the answer")
        << "SQLEXPRESS"
        << QByteArrayList { "hello", QByteArray("\x05\xff\x00short", 8), answer("no instance;;"),
               answer(instanceBlock("SQLEXPRESS", 49172)) }
        << 2000 << request("SQLEXPRESS") << 49172 << QString();
    QTest::newRow("instance missing")
        << "REPORTS"
        << QByteArrayList { answer(
               instanceBlock("MSSQLSERVER", 1433) + instanceBlock("SQLEXPRESS", 49172)) }
        << 2000 << request("REPORTS") << 0
        << QStringLiteral("Экземпляр SQL Server REPORTS на 127.0.0.1 не найден; SQL Server "
                          "Browser знает: MSSQLSERVER, SQLEXPRESS");
    QTest::newRow("instance without tcp")
        << "SQLEXPRESS"
        << QByteArrayList { answer("ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;"
                                   "Version;15.0.2000.5;np;\\\\DB1\\pipe\\sql\\query;;") }
        << 2000 << request("SQLEXPRESS") << 0 << noAnswer;
    QTest::newRow("no answer") << "SQLEXPRESS" << QByteArrayList {} << 500 << request("SQLEXPRESS")
                               << 0 << noAnswer;
    // A name over 32 bytes is refused before anything is sent, so the row expects no request at
    // the fake Browser.
    QTest::newRow("name longer than 32 bytes")
        << QString(33, QLatin1Char('A')) << QByteArrayList {} << 500 << QByteArray() << 0
        << QStringLiteral("Недопустимое имя экземпляра SQL Server: «%1»").arg(QString(33, 'A'));
}

void TestSqlBrowser::lookUp()
{
    QFETCH(QString, instance);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, timeoutMs);
    QFETCH(QByteArray, expectedRequest);
    QFETCH(int, port);
    QFETCH(QString, error);

    // Binding to port 0 on loopback takes a free port, which is handed to the lookup, so the test
    // does not need UDP port 1434.
    QUdpSocket browser;
    QVERIFY(browser.bind(QHostAddress::LocalHost, 0));
    QByteArrayList requests;
    connect(&browser, &QUdpSocket::readyRead, this, [&] {
        while (browser.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = browser.receiveDatagram();
            requests.append(datagram.data());
            for (int i = 0; i < replies.size(); ++i) {
                // Reply i goes i * 100 ms after the request; the datagram is copied into the
                // lambda so its sender stays known, and parenting the timer to the socket drops
                // replies not yet sent when the socket goes.
                QTimer::singleShot(i * 100, &browser, [&browser, datagram, reply = replies.at(i)] {
                    browser.writeDatagram(reply, datagram.senderAddress(), datagram.senderPort());
                });
            }
        }
    });

    const Outcome outcome
        = askBrowser(QStringLiteral("127.0.0.1"), instance, timeoutMs, browser.localPort());

    QCOMPARE(outcome.port, quint16(port));
    QCOMPARE(outcome.error, error);
    // The failure kind is only meaningful when an error text is expected.
    if (!error.isEmpty())
        QCOMPARE(outcome.errorKind, QStringLiteral("EOleException"));
    // Exactly one request, or none for a refused name, so a lookup that resent within its timeout
    // fails here.
    QCOMPARE(requests,
        expectedRequest.isEmpty() ? QByteArrayList {} : QByteArrayList { expectedRequest });
    QVERIFY2(outcome.elapsedMs <= timeoutMs + 1000, qPrintable(QString::number(outcome.elapsedMs)));
    // With no replies the lookup must wait out its timeout: a 500 ms timeout needs at least 450
    // ms.
    if (replies.isEmpty() && !expectedRequest.isEmpty()) // it waited out the whole timeout
        QVERIFY2(
            outcome.elapsedMs >= timeoutMs - 50, qPrintable(QString::number(outcome.elapsedMs)));
}

void TestSqlBrowser::unresolvableHost()
{
    // A name under the reserved ".invalid" top-level name never resolves, so the failure comes
    // from name lookup, must name the host and must come within 3 s.
    const QString host = QStringLiteral("no-such-host.invalid");
    const Outcome outcome = askBrowser(host, QStringLiteral("SQLEXPRESS"), 2000, 1434);
    QCOMPARE(outcome.port, quint16(0));
    QCOMPARE(outcome.errorKind, QStringLiteral("EOleException"));
    QVERIFY2(outcome.error.contains(host), qPrintable(outcome.error));
    QVERIFY2(outcome.elapsedMs <= 3000, qPrintable(QString::number(outcome.elapsedMs)));
}

QTEST_MAIN(TestSqlBrowser)
#include "tst_sqlbrowser.moc"
