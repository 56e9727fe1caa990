// SPDX-License-Identifier: MIT
#pragma once

#include "trendring.h"
#include "trendviewport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class QComboBox;
class QPushButton;
class TrendLegend;
class TrendPlot;

// The trend window "График": T1–T5 of the last 10 minutes, 1, 8 or 24 hours from the ring,
// with a legend of each channel's last value, min and max (a click hides or shows the
// channel), and a chosen period (the span shown unless changed) saved as CSV on request.
// The wheel zooms the time around the pointer, a drag moves it, and "Сейчас" brings back
// the live right edge.
// Readings arriving only mark it out of date; a timer redraws while it is shown, at most ten
// times a second whatever the meter's line rate (less often for the longer spans).
class TrendWindow : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    // The ring belongs to the caller and must outlive the window.
    explicit TrendWindow(const TrendRing &ring, QWidget *parent = nullptr);

    // The time of the right edge, ms since the epoch; the system clock unless replaced.
    void setClock(Clock clock);
    // Writes the span now shown; false and a sentence for the operator on failure.
    bool saveCsv(const QString &path, QString *error) const;
    // "Сохранить CSV" hands the chosen period to saver instead of writing it from the ring
    // (the history file keeps more than the ring's day); a period may begin up to keptMs
    // before now.
    using CsvSaver = std::function<void(const QString &path, qint64 fromMs, qint64 toMs)>;
    void setCsvSaver(CsvSaver saver, qint64 keptMs);
    int repaintCount() const;
    const TrendViewport &viewport() const { return m_viewport; }

public slots:
    // Call after the ring has taken a reading; cheap, it only marks the window out of date.
    void dataChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void refreshIfDue();
    void btnSaveCsvClick();
    void viewportChanged();
    qint64 spanMs() const;
    qint64 redrawIntervalMs() const;

    const TrendRing &m_ring;
    Clock m_clock;
    CsvSaver m_csvSaver;
    qint64 m_csvKeptMs = TrendRing::kSeconds * 1000;
    TrendViewport m_viewport;
    QComboBox *cbSpan = nullptr;
    QPushButton *btnNow = nullptr;
    TrendPlot *m_plot = nullptr;
    TrendLegend *m_legend = nullptr;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRefresh;
    bool m_dirty = true;
    qint64 m_shownFromMs = 0;
    qint64 m_shownToMs = 0;
};
