// SPDX-License-Identifier: MIT
#include <cp1251.h>
#include <explode.h>
#include <readings.h>
#include <readingsview.h>

#include <QTest>

#include <array>

namespace {

// View double that records each call in order: every showValues list, plus the suffixes passed to
// LogLine and ShowFailure, so a test can check that nothing was logged or reported as a failure.
class RecordingView : public ReadingsView
{
public:
    void showValues(const QStringList &values) override { shown.append(values); }
    void LogLine(const QString &suffix) override { logged.append(suffix); }
    void ShowFailure(const QString &suffix) override { failures.append(suffix); }

    QList<QStringList> shown;
    QStringList logged;
    QStringList failures;
};

// The Windows-1251 code page, bytes 0x80..0xFF, written out rather than derived so a wrong
// decoder cannot agree with itself. 0x98 is unassigned; ICU passes it on as U+0098.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // 0xF8
};

} // namespace

// Tests for Readings::ParseString, the Explode helper it relies on, and decodeCp1251, which turns
// received bytes into text.
class tst_Readings : public QObject
{
    Q_OBJECT
private slots:
    void parseString_data();
    void parseString();
    void parseStringDecodesCyrillic();
    void explode_data();
    void explode();
    void decodesHighByte_data();
    void decodesHighByte();
    void decodesTheWholeHighHalfAtOnce();
    void decodesAsciiAndNul();
};

// Each row feeds its lines in order to one Readings; shown is the expected last list of values.
// The rows show a split on single spaces into five slots. Slots a shorter line does not reach keep
// their earlier values, CR and LF are not stripped, and pieces past the fifth are dropped.
void tst_Readings::parseString_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("five fields, carriage return kept in the last")
        << QByteArrayList { "21.5 19.0 18.7 20.1 64.2\r" }
        << QStringList { "21.5", "19.0", "18.7", "20.1", "64.2\r" };
    // The second line fills only three slots, so slots 3 and 4 still hold 20.1 and 64.2 from the
    // first line.
    QTest::newRow("three fields after five keep T4 and T5")
        << QByteArrayList { "21.5 19.0 18.7 20.1 64.2", "1 2 3" }
        << QStringList { "1", "2", "3", "20.1", "64.2" };
    QTest::newRow("a first short line leaves T4 and T5 empty")
        << QByteArrayList { "1 2 3" } << QStringList { "1", "2", "3", "", "" };
    // Two spaces give an empty piece between them, which is written into slot 1.
    QTest::newRow("two spaces give an empty piece")
        << QByteArrayList { "1  2" } << QStringList { "1", "", "2", "", "" };
    QTest::newRow("a lone carriage return")
        << QByteArrayList { "\r" } << QStringList { "\r", "", "", "", "" };
    QTest::newRow("more than five fields: the rest is dropped")
        << QByteArrayList { "1 2 3 4 5 6 7" } << QStringList { "1", "2", "3", "4", "5" };
    QTest::newRow("trailing space gives an empty last piece")
        << QByteArrayList { "1 2 3 4 " } << QStringList { "1", "2", "3", "4", "" };
    QTest::newRow("a leading line feed stays in slot 0")
        << QByteArrayList { "\n21.5 19.0" } << QStringList { "\n21.5", "19.0", "", "", "" };
}

// One showValues call is expected per ParseString. Values must equal what was shown, and RxLine
// must still hold the last line as it was set.
void tst_Readings::parseString()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QStringList, shown);

    RecordingView view;
    Readings readings(&view);
    for (const QByteArray &line : lines) {
        readings.RxLine = line;
        readings.ParseString();
    }
    QCOMPARE(view.shown.size(), lines.size());
    QCOMPARE(view.shown.last(), shown);
    QCOMPARE(readings.Values, shown);
    QVERIFY(view.failures.isEmpty());
    QVERIFY(view.logged.isEmpty());
    QCOMPARE(readings.RxLine, lines.last());
}

// The raw bytes in RxLine are decoded as Windows-1251 before splitting, so the view receives
// Cyrillic text rather than bytes.
void tst_Readings::parseStringDecodesCyrillic()
{
    RecordingView view;
    Readings readings(&view);
    readings.RxLine = "\xD2\xE5\xEC\xEF 21.5 \xA8\xB8";
    readings.ParseString();
    QCOMPARE(view.shown, (QList<QStringList> { { "Темп", "21.5", "Ёё", "", "" } }));
}

// Explode writes the separated pieces of text into the existing slots of a list and never grows
// it.
void tst_Readings::explode_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("more pieces than slots: the rest is dropped") << QStringList { "a", "b",
        "c" } << QStringLiteral("1,2,3,4,5") << QStringList { "1", "2", "3" };
    // An empty text still gives one piece, an empty one, which overwrites slot 0.
    QTest::newRow("empty text writes slot 0 only")
        << QStringList { "a", "b", "c" } << QString() << QStringList { "", "b", "c" };
    QTest::newRow("fewer pieces leave later slots as they were")
        << QStringList { "a", "b", "c" } << QStringLiteral("1,2") << QStringList { "1", "2", "c" };
    QTest::newRow("a trailing separator writes an empty piece")
        << QStringList { "a", "b", "c" } << QStringLiteral("1,") << QStringList { "1", "", "c" };
    // With no slots nothing is written and no slot is appended.
    QTest::newRow("no slots, nothing written")
        << QStringList {} << QStringLiteral("1,2") << QStringList {};
}

void tst_Readings::explode()
{
    QFETCH(QStringList, before);
    QFETCH(QString, text);
    QFETCH(QStringList, after);

    // Explode fills the list in place, so a copy of before is passed.
    QStringList parts = before;
    Explode(parts, QLatin1Char(','), text);
    QCOMPARE(parts, after);
}

// One row per high byte 0x80..0xFF. The expected character is looked up at index byte − 0x80; for
// example, 0xC0 reads entry 64.
void tst_Readings::decodesHighByte_data()
{
    QTest::addColumn<char>("byte");
    QTest::addColumn<char16_t>("expected");

    // An int counter is used because a char counter could never pass 0xFF, and the loop would not
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        QTest::addRow("0x%02X", byte) << char(byte) << kCp1251High[std::size_t(byte - 0x80)];
    }
}

void tst_Readings::decodesHighByte()
{
    QFETCH(char, byte);
    QFETCH(char16_t, expected);

    // Between two ASCII bytes, so a decoder that swallows or merges bytes shows it.
    const QString decoded = decodeCp1251(QByteArray("a") + byte + 'b');
    // Three characters out for three bytes in shows that the high byte decoded to exactly one
    // UTF-16 unit.
    QCOMPARE(decoded.size(), 3);
    QCOMPARE(decoded.at(1).unicode(), expected);
    QCOMPARE(decoded.front(), QLatin1Char('a'));
    QCOMPARE(decoded.back(), QLatin1Char('b'));
}

void tst_Readings::decodesTheWholeHighHalfAtOnce()
{
    // One call with every high byte, then again: the per-thread decoder keeps no state.
    QByteArray bytes;
    QString expected;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        bytes.append(char(byte));
        // Every table entry is a single UTF-16 unit, so the expected string has one QChar per
        // byte, 128 in all.
        expected.append(QChar(kCp1251High[std::size_t(byte - 0x80)]));
    }
    QCOMPARE(decodeCp1251(bytes), expected);
    QCOMPARE(decodeCp1251(bytes), expected);
    QCOMPARE(decodeCp1251("\xD2\xE5\xEC\xEF 21.5 \xA8\xB8"), QStringLiteral("Темп 21.5 Ёё"));
}

// Bytes 0x00..0x7F must map to the same code points. NUL has to be kept as a character, not
// treated as the end of the input.
void tst_Readings::decodesAsciiAndNul()
{
    QByteArray ascii;
    QString expected;
    for (int byte = 0x00; byte < 0x80; ++byte) {
        ascii.append(char(byte));
        expected.append(QChar(byte));
    }
    QCOMPARE(decodeCp1251(ascii), expected);
    // The explicit length keeps the embedded NUL, which must come out between "a" and "b".
    QCOMPARE(decodeCp1251(QByteArray("a\0b", 3)), QString(QStringLiteral("a") + QChar(0) + "b"));
    QCOMPARE(decodeCp1251(QByteArray(1, '\0')), QString(QChar(0)));
    // Empty input gives an empty string.
    QCOMPARE(decodeCp1251(QByteArray()), QString());
}

QTEST_GUILESS_MAIN(tst_Readings)
#include "tst_readings.moc"
