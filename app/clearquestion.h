// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class LinkController;
class QWidget;

// "Clear table" asks before anything happens: the table's rows are counted on the storage
// thread and the question names them; only "Да" runs the clear. The question is a window-modal
// box shown with open(), so the readings keep coming while it waits for the operator. A count
// that fails, or does not come within countWaitMs (a storage thread stuck in a driver), is
// asked about without a number.
class ClearQuestion : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCountWaitMs = 3000;

    ClearQuestion(LinkController &link, QWidget *window, std::function<void()> clear,
        int countWaitMs = kCountWaitMs);

    // The operator pressed "Clear table". While a count or a question is pending, the
    // question already open is brought forward instead.
    void ask();
    // The question on screen, while it is.
    QMessageBox *box() const { return m_box.data(); }
    // The question's text for rows in the table, -1 when they could not be counted.
    static QString questionText(qint64 rows);

private:
    void onRowsCounted(quint64 token, qint64 rows);
    void showQuestion(qint64 rows);

    LinkController &m_link;
    QWidget *m_window = nullptr;
    std::function<void()> m_clear;
    QTimer m_countWait;
    quint64 m_token = 0;
    bool m_counting = false;
    QPointer<QMessageBox> m_box;
};
