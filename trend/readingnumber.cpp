// SPDX-License-Identifier: MIT
#include "readingnumber.h"

#include <charconv>
#include <cmath>
#include <limits>

// Parsed with from_chars from a stack buffer: a fast meter sends five fields 730 times a second.
double readingNumber(const QString &field)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const QStringView text = QStringView(field).trimmed();
    char buffer[32] = {};
    if (text.isEmpty() || text.size() > qsizetype(sizeof buffer))
        return kNaN;
    char *end = buffer;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return kNaN;
        *end++ = c == QLatin1Char(',') ? '.' : char(c.unicode());
    }
    const char *begin = buffer;
    if (*begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double value = 0;
    const auto [rest, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || rest != end || !std::isfinite(value)
        || std::abs(value) > std::numeric_limits<float>::max())
        return kNaN;
    return value;
}
