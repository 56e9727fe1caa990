// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>

class LinkController;
class TrendRing;
class TrendWindow;

// The trend's side of the history file: at start the ring is filled with the file's last
// 24 hours of all five channels (asked of the history thread, so the window opens at once),
// and "Сохранить CSV" writes its period from the file on that thread. Without a history file,
// or while it cannot be used, the CSV comes from the ring as before.
class TrendHistory : public QObject
{
    Q_OBJECT
public:
    // Both must outlive this object.
    TrendHistory(LinkController &link, TrendRing &ring, QObject *parent = nullptr);

    // Asks for the file's last 24 hours; ringFilled() follows when they are in the ring.
    void load();
    // The trend window's CSV goes through the history file from now on.
    void serve(TrendWindow *window);

signals:
    void ringFilled();

private:
    LinkController &m_link;
    TrendRing &m_ring;
    QPointer<TrendWindow> m_window;
};
