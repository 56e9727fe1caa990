// SPDX-License-Identifier: MIT
#include "lineframer.h"

LineFramer::Result LineFramer::append(QByteArray &buffer, const QByteArray &chunk)
{
    Result result;
    const char *data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype i = 0;
    // A carriage return that ended the previous chunk leaves its line feed to open this one.
    // Skipping it here keeps CR LF a single terminator: "a\r" then "\nb" gives line "a" once and
    // leaves "b" waiting.
    if (m_afterCarriageReturn && size > 0 && data[0] == '\n')
        i = 1;
    // An empty chunk keeps the pending carriage return, since its line feed may still come next.
    if (size > 0)
        m_afterCarriageReturn = false;

    while (i < size) {
        // Find the next terminator in one pass rather than byte by byte.
        qsizetype end = i;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        if (!m_discarding) {
            buffer.append(data + i, end - i);
            // The check runs on the joined buffer, so a line split over chunks counts in full.
            // Once discarding, later bytes up to the terminator are not appended.
            if (buffer.size() > kMaxLineBytes) {
                buffer.clear();
                m_discarding = true;
                result.overflowed = true;
            }
        }
        if (end == size)
            break;
        // The line is dropped while discarding an overflow or while skipping the partial line
        // after opening. An empty buffer, as between two line feeds, gives no line.
        if (!m_discarding && !m_skippingToLineEnd && !buffer.isEmpty())
            result.lines.append(buffer);
        buffer.clear();
        m_discarding = false;
        m_skippingToLineEnd = false;
        // A CR LF inside the chunk is consumed as one terminator. A carriage return as the chunk's
        // last byte sets the flag instead.
        if (data[end] == '\r') {
            if (end + 1 < size && data[end + 1] == '\n')
                ++end;
            else if (end + 1 == size)
                m_afterCarriageReturn = true;
        }
        i = end + 1;
    }
    return result;
}

void LineFramer::reset()
{
    // The caller's buffer is not touched here; it clears its own.
    m_afterCarriageReturn = false;
    m_discarding = false;
    m_skippingToLineEnd = false;
}
