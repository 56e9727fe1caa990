// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The event-log suffixes of the port and the line pipeline: what the operator reads, kept in
// one place with the link's (LinkTexts), whose table gives each its weight in the journal.
namespace ReaderTexts {

inline const QString kDeviceLost = QStringLiteral(" : Прибор отключён (%1)");
inline const QString kDeviceBack = QStringLiteral(" : Прибор снова на связи");
inline const QString kDeviceAwaited = QStringLiteral(" : Прибор недоступен (%1), ожидание");
inline const QString kOverflow = QStringLiteral(" : Переполнение буфера приёма!");
inline const QString kReadFailed = QStringLiteral(" : Ошибка BComPort1RxChar!!!");
inline const QString kParseFailed = QStringLiteral(" : Ошибка ParseString!!!");
// Why, after the routine's name: the line is not shown and not stored.
inline const QString kLineDropped
    = QStringLiteral(" : Строка прибора не разобрана, показания не показаны и не сохранены");

} // namespace ReaderTexts
