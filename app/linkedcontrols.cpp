// SPDX-License-Identifier: MIT
#include "linkedcontrols.h"

#include <QComboBox>
#include <QEvent>

LinkedControls::LinkedControls(
    QList<QWidget *> locked, QList<QComboBox *> wheelProof, QObject *parent)
    : QObject(parent)
    , m_locked(std::move(locked))
{
    for (QComboBox *list : wheelProof) {
        // Nor does the wheel give the list the focus its keys would then change.
        list->setFocusPolicy(Qt::StrongFocus);
        list->installEventFilter(this);
    }
}

void LinkedControls::showState(LinkController::State state)
{
    const bool editable = state == LinkController::State::Idle;
    for (QWidget *control : std::as_const(m_locked))
        control->setEnabled(editable);
}

// The opened list is a popup of its own and takes the wheel there; only the closed box's
// wheel is dropped.
bool LinkedControls::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && qobject_cast<QComboBox *>(watched)) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
