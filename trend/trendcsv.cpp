// SPDX-License-Identifier: MIT
#include "trendcsv.h"

#include "trendring.h"

#include <QDateTime>
#include <QSaveFile>

#include <cmath>
#include <functional>

// The file is for the operators' spreadsheets, which are Russian Excel and LibreOffice: they
// open a file with ';' between fields and ',' as the decimal mark straight into columns of
// numbers, and read a UTF-8 file as UTF-8 only when it starts with a byte order mark. With
// ',' and '.' instead they would show one column of text, or turn "23.5" into a date.
//
// The ring keeps one bucket per second, so a row is a second's last reading: a meter at up to
// one line a second gives every reading a row, a faster one gives one row per second.

namespace {

constexpr char kSeparator = ';';

QByteArray fieldOf(double value)
{
    if (std::isnan(value))
        return {};
    QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    text.replace('.', ',');
    return text;
}

// visitRows calls its argument with each row, oldest first.
bool writeCsv(const QString &path,
    const std::function<void(const std::function<void(const TrendRow &)> &)> &visitRows,
    QString *error)
{
    QByteArray content("\xEF\xBB\xBF");
    content += QStringLiteral("Время;T1;T2;T3;T4;T5\n").toUtf8();
    visitRows([&content](const TrendRow &row) {
        content += QDateTime::fromMSecsSinceEpoch(row.timeMs)
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                       .toLatin1();
        for (double value : row.values) {
            content += kSeparator;
            content += fieldOf(value);
        }
        content += '\n';
    });

    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    if (error) {
        *error = QStringLiteral("Не удалось сохранить файл %1: %2. Выберите другую папку или имя.")
                     .arg(path, file.errorString());
    }
    return false;
}

} // namespace

bool saveTrendCsv(
    const QString &path, const TrendRing &ring, qint64 fromMs, qint64 toMs, QString *error)
{
    return writeCsv(
        path, [&](const auto &visitRow) { ring.forEachRow(fromMs, toMs, visitRow); }, error);
}

bool saveTrendCsv(const QString &path, const HistoryRows &rows, QString *error)
{
    return writeCsv(
        path,
        [&rows](const auto &visitRow) {
            for (const HistoryRow &row : rows)
                visitRow(TrendRow { row.timeMs, row.last });
        },
        error);
}
