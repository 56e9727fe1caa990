// SPDX-License-Identifier: MIT
#pragma once

#include "trendring.h"

#include <QWidget>

#include <array>

class QLabel;

// The trend's legend: per channel its colour, last value, min and max over the span shown.
// A click on an entry hides that channel's line or shows it again; a hidden entry is greyed.
class TrendLegend : public QWidget
{
    Q_OBJECT
public:
    explicit TrendLegend(QWidget *parent = nullptr);

    void showSummaries(const std::array<TrendSummary, kTrendChannels> &summaries);
    bool isChannelShown(int channel) const { return m_shown[channel]; }
    void setChannelShown(int channel, bool shown);

signals:
    void channelShownChanged(int channel, bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintEntry(int channel);

    std::array<QWidget *, kTrendChannels> m_entries {};
    std::array<QLabel *, kTrendChannels> m_swatches {};
    std::array<QLabel *, kTrendChannels> m_texts {};
    std::array<bool, kTrendChannels> m_shown { true, true, true, true, true };
};
