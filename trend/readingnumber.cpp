// SPDX-License-Identifier: MIT
#include "readingnumber.h"

#include <charconv>
#include <cmath>
#include <limits>

// Parsed with from_chars from a stack buffer: a fast meter sends five fields 730 times a second.
double readingNumber(const QString &field, int *decimals)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const QStringView text = QStringView(field).trimmed();
    char buffer[32] = {};
    if (text.isEmpty() || text.size() > qsizetype(sizeof buffer))
        return kNaN;
    char *end = buffer;
    // Remembers where the last ',' or '.' was written into the buffer, so the decimals can be
    // counted from just after it.
    const char *mark = nullptr;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return kNaN;
        if (c == QLatin1Char(',') || c == QLatin1Char('.'))
            mark = end;
        *end++ = c == QLatin1Char(',') ? '.' : char(c.unicode());
    }
    const char *begin = buffer;
    // std::from_chars refuses a leading '+', so it is skipped. "+-5" keeps its '+' and parses as
    // no number.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double value = 0;
    const auto [rest, error] = std::from_chars(begin, end, value);
    // If rest is not end, text followed the number, as in "12abc", and the field is no number.
    if (error != std::errc() || rest != end || !std::isfinite(value)
        || std::abs(value) > std::numeric_limits<float>::max())
        return kNaN;
    if (decimals) {
        int digits = 0;
        // Counts digits up to the first non-digit: "1,50e3" gives 2, and a field with no mark
        // gives 0.
        for (const char *digit = mark ? mark + 1 : end;
             digit < end && *digit >= '0' && *digit <= '9'; ++digit)
            ++digits;
        *decimals = digits;
    }
    return value;
}
