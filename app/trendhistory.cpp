// SPDX-License-Identifier: MIT
#include "trendhistory.h"

#include "messageboxes.h"
#include "trendcsv.h"
#include "trendring.h"
#include "trendwindow.h"

#include <historyfile.h>
#include <linkcontroller.h>

#include <QDateTime>

TrendHistory::TrendHistory(LinkController &link, TrendRing &ring, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_ring(ring)
{
    // Rows from the kept history file fill the ring; ringFilled lets the main window redraw an
    // open trend window.
    connect(&m_link, &LinkController::keptHistoryRead, this, [this](const HistoryRows &rows) {
        m_ring.addFileRows(rows);
        emit ringFilled();
    });
    connect(&m_link, &LinkController::keptHistoryCsvSaved, this,
        [this](const QString &, const QString &error) {
            // An empty error means the CSV was written; only failures are shown, over the window
            // last served.
            if (!error.isEmpty())
                MessageBoxes::showFailure(m_window, error);
        });
}

void TrendHistory::load()
{
    // The range read is the ring's span, kSeconds before now, converted to milliseconds.
    if (!m_link.keepsHistory())
        return;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    m_link.readKeptHistory(nowMs - TrendRing::kSeconds * 1000, nowMs);
}

void TrendHistory::serve(TrendWindow *window)
{
    // Serving the same window twice is skipped, so its saver is set once.
    if (!m_link.keepsHistory() || m_window == window)
        return;
    m_window = window;
    const HistoryPeriods periods;
    // The last argument is the seconds and minutes kept periods added together, in milliseconds.
    window->setCsvSaver(
        [this, window](const QString &path, qint64 fromMs, qint64 toMs) {
            // Without history trouble the link writes the CSV and reports back through
            // keptHistoryCsvSaved; otherwise the CSV is written here from the ring, and a failure
            // is shown at once.
            if (m_link.historyTrouble().isEmpty()) {
                m_link.saveKeptHistoryCsv(path, fromMs, toMs);
                return;
            }
            QString error;
            if (!saveTrendCsv(path, m_ring, fromMs, toMs, &error))
                MessageBoxes::showFailure(window, error);
        },
        (periods.secondsKeptS + periods.minutesKeptS) * 1000);
}
