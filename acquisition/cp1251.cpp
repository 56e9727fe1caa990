// SPDX-License-Identifier: MIT
#include "cp1251.h"

#include <QStringDecoder>

QString decodeCp1251(const QByteArray &bytes)
{
    // Qt decodes the code page through ICU. A single-byte code page keeps no state between
    // calls, so one decoder per thread serves every line. ICU gives 0x98, the one byte the
    // code page leaves unassigned, as U+0098.
    thread_local QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}
