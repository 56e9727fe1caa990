// SPDX-License-Identifier: MIT
#include "journalpriority.h"

#include "linktexts.h"

#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSuffixStart = QStringLiteral(" : ");

// A text with values (%1, %2) as a pattern of the whole suffix, and how many of its
// characters are fixed: where two patterns match, the one that fixes more is the text.
struct TextPattern
{
    // The text as an anchored regular expression: every placeholder becomes ".*" and the fixed
    // parts are escaped.
    QRegularExpression pattern;
    qsizetype fixedLength = 0;
    JournalPriority priority = JournalPriority::Info;
};

// For a text "Port %1 closed: %2" the expression becomes "Port " then ".*" then " closed: " then
// ".*", and fixedLength is 5 + 9 = 14. Anchoring makes the whole suffix match.
// DotMatchesEverythingOption lets a value holding a line break still match.
QList<TextPattern> textPatterns()
{
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    QList<TextPattern> patterns;
    for (const auto &[text, priority] : LinkTexts::kJournalPriorities) {
        QString expression;
        qsizetype fixed = 0;
        qsizetype from = 0;
        for (auto match = placeholder.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            const QString literal = text.mid(from, found.capturedStart() - from);
            expression += QRegularExpression::escape(literal) + QStringLiteral(".*");
            fixed += literal.size();
            from = found.capturedEnd();
        }
        expression += QRegularExpression::escape(text.mid(from));
        // The tail after the last placeholder counts as fixed too; a text with no placeholder is
        // fixed over its whole length.
        fixed += text.size() - from;
        patterns.append({ QRegularExpression(QRegularExpression::anchoredPattern(expression),
                              QRegularExpression::DotMatchesEverythingOption),
            fixed, priority });
    }
    return patterns;
}

// What follows the date-time text; the line itself when it is a suffix already.
QString suffixOf(const QString &line)
{
    // The first " : " starts the suffix. A line without one is matched whole.
    const qsizetype start = line.indexOf(kSuffixStart);
    return start < 0 ? line : line.mid(start);
}

} // namespace

JournalPriority journalPriority(const QString &line)
{
    // The patterns are built once, on the first call; a function-local static is initialised only
    // once, even across threads.
    static const QList<TextPattern> patterns = textPatterns();
    const QString suffix = suffixOf(line);
    const TextPattern *best = nullptr;
    for (const TextPattern &text : patterns) {
        // The length test comes first, so a pattern that cannot beat the best found is never run.
        // Because it is strictly greater, the earlier entry wins a tie.
        if ((!best || text.fixedLength > best->fixedLength) && text.pattern.match(suffix).hasMatch())
            best = &text;
    }
    return best ? best->priority : JournalPriority::Info;
}

QByteArray journalText(const QString &text, JournalPriority priority)
{
    // Warning gives "<4>" followed by the text in UTF-8.
    return '<' + QByteArray::number(int(priority)) + '>' + text.toUtf8();
}

QByteArray journalLine(const QString &line, JournalPriority priority)
{
    QString text = suffixOf(line);
    // The " : " that starts the suffix is dropped, so the journal gets just the text.
    if (text.startsWith(kSuffixStart))
        text.remove(0, kSuffixStart.size());
    return journalText(text, priority);
}

bool standardErrorIsJournal()
{
    // A value such as "8:12345" names device 8 and inode 12345, which must equal what fstat
    // reports for descriptor 2.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // A missing variable, a missing colon or an empty device part all mean "not the journal".
    if (colon <= 0)
        return false;
    bool deviceRead = false, inodeRead = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceRead);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeRead);
    struct stat status = {};
    // Unparsable numbers or a failed fstat also give false.
    return deviceRead && inodeRead && ::fstat(STDERR_FILENO, &status) == 0
        && qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}
