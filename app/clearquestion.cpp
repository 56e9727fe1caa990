// SPDX-License-Identifier: MIT
#include "clearquestion.h"

#include <linkcontroller.h>

#include <QMessageBox>
#include <QPushButton>

ClearQuestion::ClearQuestion(
    LinkController &link, QWidget *window, std::function<void()> clear, int countWaitMs)
    : QObject(window)
    , m_link(link)
    , m_window(window)
    , m_clear(std::move(clear))
{
    m_countWait.setSingleShot(true);
    m_countWait.setInterval(countWaitMs);
    // The count did not come in time. Clearing m_counting makes a later rowsCounted be dropped,
    // and the question goes up without a number.
    connect(&m_countWait, &QTimer::timeout, this, [this] {
        m_counting = false;
        showQuestion(-1);
    });
    connect(&link, &LinkController::rowsCounted, this, &ClearQuestion::onRowsCounted);
}

QString ClearQuestion::questionText(qint64 rows)
{
    return rows < 0 ? QStringLiteral("Удалить все строки из таблицы Темп?")
                    : QStringLiteral("Удалить все %1 строк из таблицы Темп?").arg(rows);
}

void ClearQuestion::ask()
{
    // m_box is a QPointer and the box deletes itself on close, so it is null again once the
    // operator has answered.
    if (m_box) {
        m_box->raise();
        m_box->activateWindow();
        return;
    }
    if (m_counting)
        return;
    m_counting = true;
    // Each count gets a fresh token, so an answer to an earlier count, whose wait already ran out,
    // does not match.
    m_link.countRows(++m_token);
    m_countWait.start();
}

// A late answer, after the question went up without a number, is not the one awaited.
void ClearQuestion::onRowsCounted(quint64 token, qint64 rows)
{
    if (!m_counting || token != m_token)
        return;
    // Stopping the wait keeps its timeout from putting up a second question for the same press.
    m_counting = false;
    m_countWait.stop();
    showQuestion(rows);
}

void ClearQuestion::showQuestion(qint64 rows)
{
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Pirolan"),
        questionText(rows), QMessageBox::Yes | QMessageBox::No, m_window);
    box->setObjectName(QStringLiteral("ClearQuestion"));
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box->button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    // No is both the default and the escape button, so Enter or Escape leaves the table alone;
    // only a click on Да runs the clear.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton *yes = box->button(QMessageBox::Yes);
    connect(box, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton *button) {
        if (button == yes)
            m_clear();
    });
    m_box = box;
    box->open();
}
