// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Control characters (C0, DEL, C1) in text that came from the meter or a server. Shown raw they
// would move a terminal's cursor, change its colours or cut a log line in two.
inline bool isControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

inline bool holdsControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (isControlCharacter(c))
            return true;
    }
    return false;
}

// The text with each control character written as \xNN, so it can be shown and logged safely.
// A backslash stays as it is: the text is for reading, not for parsing back.
inline QString escapedControls(const QString &text)
{
    if (!holdsControlCharacter(text))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (isControlCharacter(c))
            out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
