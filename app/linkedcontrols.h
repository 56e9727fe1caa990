// SPDX-License-Identifier: MIT
#pragma once

#include <linkcontroller.h>

#include <QList>
#include <QObject>

class QComboBox;
class QWidget;

// Guards the login and the port against changes that would not apply to the link running:
// while there is a link, the locked controls are not editable (the port in use stays shown).
// The wheel never changes a guarded list, linked or not: only a deliberate choice does (a click
// or the keys on the opened list, the keys on the focused one).
class LinkedControls : public QObject
{
    Q_OBJECT
public:
    LinkedControls(QList<QWidget *> locked, QList<QComboBox *> wheelProof, QObject *parent);

    void showState(LinkController::State state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> m_locked;
};
