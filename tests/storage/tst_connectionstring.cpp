// SPDX-License-Identifier: MIT
#include <connectionstring.h>

#include <QTest>

#include <utility>

namespace {

using Pairs = QList<std::pair<QString, QString>>;

// Reads a connection string back the way an OLE DB consumer does: pairs split at ";", a value
// in double or single quotes may hold ";" and "=", a doubled quote inside stands for one, and
// unquoted values lose their outer spaces. If every value the login composes reads back whole,
// the quoting cannot be misread.
Pairs parsePairs(const QString &text)
{
    // Walks the text once: each pass reads one key up to "=", then one value, then moves past the
    // ";" that ends the pair. Key and unquoted value are trimmed, which is how the composed ";
    // Persist Security Info" still reads as that key.
    Pairs pairs;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        // A piece with no "=" before the next ";" is skipped. For "abc;x=1", eq is 5 and semi is
        // 3, so reading resumes at 4 and only x=1 is kept. With no "=" and no ";" left, the loop
        // ends.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            if (semi < 0)
                break;
            i = semi + 1; // a piece without "=" carries nothing
            continue;
        }
        std::pair<QString, QString> pair { text.mid(i, eq - i).trimmed(), QString() };
        i = eq + 1;
        // Only spaces between "=" and the value are skipped, so a quote after them still opens a
        // quoted value.
        while (i < n && text[i] == QLatin1Char(' '))
            ++i;
        if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
            const QChar quote = text[i++];
            while (i < n) {
                if (text[i] == quote) {
                    // Two quotes in a row stand for one quote and keep the value open. For
                    // example, "p""'w" reads as p"'w.
                    if (i + 1 < n && text[i + 1] == quote) {
                        pair.second += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                pair.second += text[i++];
            }
            // Anything between the closing quote and the next ";" is dropped. A quoted value is
            // never trimmed, so its outer spaces survive.
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            // An unquoted value loses its outer spaces. This is why the compose rows expect quotes
            // around " pw" and " db1 ".
            pair.second = text.mid(i, (end < 0 ? n : end) - i).trimmed();
            i = end < 0 ? n : end + 1;
        }
        // Duplicate keys are kept in order. valueOf returns the first one, and the size check in
        // roundTrip catches any extra key.
        pairs.append(pair);
    }
    return pairs;
}

// The value of key, compared without regard to case; null when the key is absent.
QString valueOf(const Pairs &pairs, const QString &key)
{
    for (const auto &[name, value] : pairs) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    // Qt compares a null QString equal to an empty one. For the "empty" row, it is the pair count
    // that shows the key was really there.
    return {};
}

} // namespace

// Tests composeConnectionString two ways: the exact text for chosen logins, and a read-back
// through parsePairs for awkward values.
class tst_ConnectionString : public QObject
{
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void roundTrip_data();
    void roundTrip();
};

// The provider, Persist Security Info and Initial Catalog parts are the same in every row. Only
// the login part and Data Source change with the input.
void tst_ConnectionString::compose_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("integrated");
    QTest::addColumn<QString>("expected");

    QTest::newRow("server login")
        << "db1\\SQLEXPRESS"
        << "sa"
        << "secret" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=sa;PASSWORD=secret;"
           "Initial Catalog=Температура;Data Source=db1\\SQLEXPRESS;";
    // The login and password are still supplied here, to show that integrated login ignores them
    // rather than relying on them being empty.
    QTest::newRow("integrated login leaves login and password out")
        << "db1\\SQLEXPRESS"
        << "sa"
        << "secret" << true
        << "Provider=SQLOLEDB.1; Persist Security Info=False;Integrated Security=SSPI;"
           "Initial Catalog=Температура;Data Source=db1\\SQLEXPRESS;";
    // An empty password stays bare as "PASSWORD=", with no quotes.
    QTest::newRow("empty password")
        << "db1"
        << "sa"
        << "" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=sa;PASSWORD=;"
           "Initial Catalog=Температура;Data Source=db1;";
    // Left unquoted, this server would read back as a short Data Source plus a second Initial
    // Catalog key.
    QTest::newRow("semicolon in the server is quoted")
        << "db1;Initial Catalog=master"
        << "sa"
        << "x" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=sa;PASSWORD=x;"
           "Initial Catalog=Температура;Data Source=\"db1;Initial Catalog=master\";";
    QTest::newRow("equals sign in the password")
        << "db1"
        << "sa"
        << "a=b" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=sa;PASSWORD=\"a=b\";"
           "Initial Catalog=Температура;Data Source=db1;";
    // A value holding a double quote is put in single quotes, so nothing inside needs doubling.
    QTest::newRow("double quote goes in single quotes")
        << "db1"
        << "sa"
        << "p\"w" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=sa;PASSWORD='p\"w';"
           "Initial Catalog=Температура;Data Source=db1;";
    // When both kinds of quote appear, double quotes are used and the inner " is doubled. The ' in
    // the login alone is enough to make it quoted.
    QTest::newRow("both quotes: double quotes, inner one doubled")
        << "db1"
        << "o'neil"
        << "p\"'w" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=\"o'neil\";"
           "PASSWORD=\"p\"\"'w\";Initial Catalog=Температура;Data Source=db1;";
    QTest::newRow("outer spaces are kept by quoting")
        << " db1 "
        << "sa"
        << " pw" << false
        << "Provider=SQLOLEDB.1; Persist Security Info=False;User ID=sa;PASSWORD=\" pw\";"
           "Initial Catalog=Температура;Data Source=\" db1 \";";
}

void tst_ConnectionString::compose()
{
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, integrated);
    QFETCH(QString, expected);
    // The braced LoginInput is ordered as server, login, password, integrated.
    QCOMPARE(composeConnectionString({ server, login, password, integrated }), expected);
}

void tst_ConnectionString::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "secret";
    QTest::newRow("empty") << "";
    // Unquoted, this value would end the pair at ";" and add a second Data Source key.
    QTest::newRow("semicolon and key") << "x;Data Source=evil";
    QTest::newRow("double quote") << "p\"w";
    QTest::newRow("single quote") << "it's";
    QTest::newRow("both quotes") << "a'\"b\"\"";
    QTest::newRow("spaces") << "  padded  ";
    QTest::newRow("cyrillic") << "пароль=1";
}

// No value can smuggle in a key or lose a character: each reads back as typed.
void tst_ConnectionString::roundTrip()
{
    QFETCH(QString, value);
    // The same value goes in as login and password, and with "srv" after it as the server. Every
    // quoting choice is therefore read back from three places.
    const Pairs pairs = parsePairs(composeConnectionString({ value + "srv", value, value, false }));
    // Keys are matched without case, so "password" finds the composed "PASSWORD".
    QCOMPARE(valueOf(pairs, "password"), value);
    QCOMPARE(valueOf(pairs, "User ID"), value);
    QCOMPARE(valueOf(pairs, "Data Source"), value + "srv");
    QCOMPARE(valueOf(pairs, "Initial Catalog"), QStringLiteral("Температура"));
    QCOMPARE(valueOf(pairs, "Persist Security Info"), QStringLiteral("False"));
    // The six pairs are Provider, Persist Security Info, User ID, PASSWORD, Initial Catalog and
    // Data Source. A key smuggled in by a value would raise the count.
    QCOMPARE(pairs.size(), 6);
}

QTEST_GUILESS_MAIN(tst_ConnectionString)
#include "tst_connectionstring.moc"
