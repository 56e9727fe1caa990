// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class LinkController;
class QWidget;

// The tooltip of the link's status panel: what storage is doing, where the panel's short text
// has no room for it. Made when it is shown, so it is never out of date.
class StorageTip : public QObject
{
    Q_OBJECT
public:
    // saveOn tells whether "Save SQL" is ticked.
    StorageTip(const LinkController &link, QWidget *panel, std::function<bool()> saveOn);

    // Linked or not, the database (never the password), whether readings are stored, how many
    // today and the last one's time, what waits in the outbox, and the last T1.
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const LinkController &m_link;
    QWidget *m_panel = nullptr;
    std::function<bool()> m_saveOn;
    QString m_lastT1;
};
