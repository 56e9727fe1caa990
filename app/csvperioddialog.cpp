// SPDX-License-Identifier: MIT
#include "csvperioddialog.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// The CSV's own form of a time, which reads the same under every locale.
const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QDateTimeEdit *timeEdit(qint64 ms, qint64 earliestMs, const QString &name, QWidget *parent)
{
    auto *edit = new QDateTimeEdit(parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(kFormat);
    edit->setCalendarPopup(true);
    // Both the shown time and the lower bound are cut to the whole second, since the format shows
    // no finer; 1700000000750 ms becomes 1700000000000.
    edit->setMinimumDateTime(QDateTime::fromMSecsSinceEpoch(earliestMs / 1000 * 1000));
    edit->setDateTime(QDateTime::fromMSecsSinceEpoch(ms / 1000 * 1000));
    return edit;
}

} // namespace

CsvPeriodDialog::CsvPeriodDialog(qint64 fromMs, qint64 toMs, qint64 earliestMs, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CsvPeriodDialog"));
    setWindowTitle(tr("Сохранить CSV"));
    m_from = timeEdit(fromMs, earliestMs, QStringLiteral("dtFrom"), this);
    m_to = timeEdit(toMs, earliestMs, QStringLiteral("dtTo"), this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Далее…"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));

    auto *layout = new QFormLayout(this);
    layout->addRow(new QLabel(tr("Показания какого периода сохранить?"), this));
    layout->addRow(tr("&С:"), m_from);
    layout->addRow(tr("&По:"), m_to);
    layout->addRow(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A change in either edit checks the order again.
    connect(m_from, &QDateTimeEdit::dateTimeChanged, this, &CsvPeriodDialog::checkOrder);
    connect(m_to, &QDateTimeEdit::dateTimeChanged, this, &CsvPeriodDialog::checkOrder);
    // The starting times are checked too: a fromMs after toMs opens the dialog with Далее…
    // disabled.
    checkOrder();
}

qint64 CsvPeriodDialog::fromMs() const
{
    // The edits hold whole seconds, so this is the start of the first second.
    return m_from->dateTime().toMSecsSinceEpoch();
}

qint64 CsvPeriodDialog::toMs() const
{
    // A period ending at 12:00:05 reaches 12:00:05.999, taking in every millisecond of that
    // second.
    return m_to->dateTime().toMSecsSinceEpoch() + 999;
}

// A period that ends before it begins holds nothing: it cannot be chosen.
void CsvPeriodDialog::checkOrder()
{
    // Equal times are allowed: the period is then one second long, from its .000 to its .999.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(m_from->dateTime() <= m_to->dateTime());
}
