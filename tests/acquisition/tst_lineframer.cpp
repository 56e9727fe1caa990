// SPDX-License-Identifier: MIT
#include <lineframer.h>

#include <QTest>

// Tests for LineFramer. append(buffer, chunk) cuts complete lines out of the caller's buffer and
// returns them together with an overflowed flag. Bytes with no terminator yet stay behind in the
// buffer for the next call.
class tst_LineFramer : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void overflowIsDroppedOnce();
    void resetForgetsAPendingCarriageReturn();
    void afterOpeningTheFirstLineIsWhole_data();
    void afterOpeningTheFirstLineIsWhole();
};

// Each row feeds its chunks in order to one framer. lines is everything returned across all the
// calls, and waiting is what is left in the buffer at the end. CR, LF and CR LF all end a line. An
// LF that directly follows a CR is swallowed, even across chunk boundaries or an empty chunk in
// between. Empty lines are never reported.
void tst_LineFramer::framing_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("waiting");

    QTest::newRow("one line") << QByteArrayList { "21.5 19.0\r" } << QByteArrayList { "21.5 19.0" }
                              << QByteArray();
    QTest::newRow("line in three chunks") << QByteArrayList { "21.", "5 19", ".0\r" }
                                          << QByteArrayList { "21.5 19.0" } << QByteArray();
    QTest::newRow("two lines in one chunk, start of a third")
        << QByteArrayList { "1 2\r3 4\r5" } << QByteArrayList { "1 2", "3 4" } << QByteArray("5");
    QTest::newRow("CR LF in one chunk")
        << QByteArrayList { "1 2\r\n3 4\r\n" } << QByteArrayList { "1 2", "3 4" } << QByteArray();
    QTest::newRow("CR LF split across chunks") << QByteArrayList { "21.5\r", "\n19.0\r", "\n" }
                                               << QByteArrayList { "21.5", "19.0" } << QByteArray();
    QTest::newRow("CR, an empty chunk, then LF")
        << QByteArrayList { "21.5\r", "", "\n19.0\r" } << QByteArrayList { "21.5", "19.0" }
        << QByteArray();
    QTest::newRow("lone line feeds")
        << QByteArrayList { "1\n2\n" } << QByteArrayList { "1", "2" } << QByteArray();
    // "1\n\r2\r": the LF ends "1". The CR then ends an empty line, which is skipped, so no empty
    // string appears.
    QTest::newRow("LF CR is two terminators, no empty line")
        << QByteArrayList { "1\n\r2\r" } << QByteArrayList { "1", "2" } << QByteArray();
    QTest::newRow("empty lines are skipped")
        << QByteArrayList { "\r\r\n\n1\r\r" } << QByteArrayList { "1" } << QByteArray();
    // A pending CR only swallows an LF that is the very next byte. Here the LF comes after "2", so
    // it ends line "2" as usual.
    QTest::newRow("line feed later in a chunk is not swallowed")
        << QByteArrayList { "1\r", "2\n" } << QByteArrayList { "1", "2" } << QByteArray();
    QTest::newRow("no terminator waits")
        << QByteArrayList { "21.5 ", "19" } << QByteArrayList {} << QByteArray("21.5 19");
    // The explicit length keeps the embedded NUL inside the array. The framer passes every byte
    // through undecoded, NUL included.
    QTest::newRow("bytes are kept as they are")
        << QByteArrayList { QByteArray("\xD2\xE5\0\x98 1\r", 7) }
        << QByteArrayList { QByteArray("\xD2\xE5\0\x98 1", 6) } << QByteArray();
    // kMaxLineBytes is an inclusive bound: a line of exactly that many bytes is delivered without
    // overflow.
    QTest::newRow("a line of exactly the maximum is kept")
        << QByteArrayList { QByteArray(LineFramer::kMaxLineBytes, 'x') + "\r" }
        << QByteArrayList { QByteArray(LineFramer::kMaxLineBytes, 'x') } << QByteArray();
}

// One framer and one buffer are kept across all chunks, because a pending CR and a partial line
// must carry from one call to the next.
void tst_LineFramer::framing()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, waiting);

    LineFramer framer;
    QByteArray buffer;
    QByteArrayList got;
    for (const QByteArray &chunk : chunks) {
        const auto result = framer.append(buffer, chunk);
        QVERIFY(!result.overflowed);
        got += result.lines;
    }
    QCOMPARE(got, lines);
    QCOMPARE(buffer, waiting);
}

// Ten 1000-byte chunks with no terminator. The run is reported as overflowed on exactly one call,
// no lines come out, and the buffer stays capped at kMaxLineBytes while the rest of the run is
// dropped.
void tst_LineFramer::overflowIsDroppedOnce()
{
    LineFramer framer;
    QByteArray buffer;
    int overflows = 0;
    for (int i = 0; i < 10; ++i) {
        const auto result = framer.append(buffer, QByteArray(1000, 'x'));
        overflows += result.overflowed;
        QVERIFY(result.lines.isEmpty());
        QVERIFY(buffer.size() <= LineFramer::kMaxLineBytes);
    }
    QCOMPARE(overflows, 1);
    // The next line starts afresh after the terminator.
    const auto result = framer.append(buffer, "tail\r21.5\r");
    // "tail" belongs to the overlong line being dropped, so it is discarded up to its CR, and only
    // "21.5" is returned.
    QVERIFY(!result.overflowed);
    QCOMPARE(result.lines, QByteArrayList { "21.5" });
    QVERIFY(buffer.isEmpty());
}

void tst_LineFramer::resetForgetsAPendingCarriageReturn()
{
    // After a failed read a line feed is an ordinary terminator again, and a line that was
    // being dropped for its length is not dropped any more.
    LineFramer framer;
    QByteArray buffer;
    framer.append(buffer, "1\r");
    framer.reset();
    QCOMPARE(framer.append(buffer, "\n2\r").lines, QByteArrayList { "2" });

    // One chunk of kMaxLineBytes + 1 bytes is enough to overflow.
    QVERIFY(framer.append(buffer, QByteArray(LineFramer::kMaxLineBytes + 1, 'x')).overflowed);
    framer.reset();
    // The buffer belongs to the caller, so the test empties it itself after reset.
    buffer.clear();
    QCOMPARE(framer.append(buffer, "3\r").lines, QByteArrayList { "3" });
}

// After skipToLineEnd, bytes up to and including the first line end are thrown away, as when a
// port is opened mid-line. overflows counts the calls that reported overflowed.
void tst_LineFramer::afterOpeningTheFirstLineIsWhole_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("overflows");

    QTest::newRow("the tail of a line goes")
        << QByteArrayList { " 2 3\r13.5 1\r" } << QByteArrayList { "13.5 1" } << 0;
    QTest::newRow("a tail across chunks goes")
        << QByteArrayList { "5 1", " 2", "\r13.5\r" } << QByteArrayList { "13.5" } << 0;
    // The leading LF is the first line end. Everything after it is framed normally.
    QTest::newRow("opened between CR and LF")
        << QByteArrayList { "\n13.5\r\n14.5\r\n" } << QByteArrayList { "13.5", "14.5" } << 0;
    // The CR at the end of the first chunk ends the skip. The LF opening the next chunk is then
    // swallowed as the second half of CR LF.
    QTest::newRow("the tail's CR ends a chunk, its LF starts the next")
        << QByteArrayList { "2.5\r", "\n13.5\r" } << QByteArrayList { "13.5" } << 0;
    // Nothing tells a whole first line from a tail: it goes as well.
    QTest::newRow("opened between two lines")
        << QByteArrayList { "12.5\r13.5\r" } << QByteArrayList { "13.5" } << 0;
    // Only the first line end is skipped: the leading CR ends the skip, so "1" and "2" are whole.
    QTest::newRow("only up to the first line end")
        << QByteArrayList { "\r1\r", "2\r" } << QByteArrayList { "1", "2" } << 0;
    // A run longer than kMaxLineBytes while skipping still reports overflow once. Its CR ends the
    // skip, and "21.5" comes out whole.
    QTest::newRow("a long run without a line end still overflows")
        << QByteArrayList { QByteArray(LineFramer::kMaxLineBytes + 1, 'x'), "\r21.5\r" }
        << QByteArrayList { "21.5" } << 1;
}

void tst_LineFramer::afterOpeningTheFirstLineIsWhole()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, overflows);

    LineFramer framer;
    QByteArray buffer;
    // skipToLineEnd is called before the first append. Every row ends on a terminator, so the
    // buffer must end empty.
    framer.skipToLineEnd();
    QByteArrayList got;
    int overflowed = 0;
    for (const QByteArray &chunk : chunks) {
        const auto result = framer.append(buffer, chunk);
        overflowed += result.overflowed;
        got += result.lines;
    }
    QCOMPARE(got, lines);
    QCOMPARE(overflowed, overflows);
    QVERIFY(buffer.isEmpty());
}

QTEST_GUILESS_MAIN(tst_LineFramer)
#include "tst_lineframer.moc"
