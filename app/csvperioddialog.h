// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QDateTimeEdit;
class QDialogButtonBox;

// "Сохранить CSV": the period to save, from–to, to the second. It opens with the span the
// trend shows and allows nothing before the oldest reading there can be.
class CsvPeriodDialog : public QDialog
{
    Q_OBJECT
public:
    CsvPeriodDialog(qint64 fromMs, qint64 toMs, qint64 earliestMs, QWidget *parent = nullptr);

    qint64 fromMs() const;
    // The end of the last second shown, so that its readings are in.
    qint64 toMs() const;

private:
    void checkOrder();

    QDateTimeEdit *m_from = nullptr;
    QDateTimeEdit *m_to = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
