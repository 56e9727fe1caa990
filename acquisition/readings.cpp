// SPDX-License-Identifier: MIT
#include "readings.h"

#include "cp1251.h"
#include "explode.h"
#include "readertexts.h"
#include "readingsview.h"

Readings::Readings(ReadingsView *view)
    : m_view(view)
{ }

void Readings::ParseString()
{
    try {
        // The line is copied so that the catch below can clear RxLine.
        const QByteArray line = RxLine;
        // Values gets kSlotCount slots before Explode is given it and the decoded line.
        Values.resize(kSlotCount);
        Explode(Values, QLatin1Char(' '), decodeCp1251(line));
        m_view->showValues(Values);
    } catch (...) {
        // Any exception drops the line: nothing is shown, and the failure notice and the
        // dropped-line log follow.
        RxLine.clear();
        m_view->ShowFailure(ReaderTexts::kParseFailed);
        m_view->LogLine(ReaderTexts::kLineDropped);
    }
}
