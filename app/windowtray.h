// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The notification-area icon of a window, its menu, and hiding the window into it: where
// there is no notification area the window is never hidden, so it can always be found.
class WindowTray : public QObject
{
    Q_OBJECT
public:
    explicit WindowTray(QWidget *window);

    void AddTrayIcon();
    void RemoveTrayIcon();
    void HideToTray();
    void RestoreFromTray();
    // Restore; put away; exit.
    void N1Click();
    void N2Click();
    void N3Click();
    // A click on the icon. One left click opens the menu, but only once the double-click
    // interval has passed without a second click: an open menu takes the mouse, and the
    // second click of a double click would only close it again.
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);
    // The window was minimized: put it away where there is a notification area.
    void windowMinimized();

    bool iconShown() const;
    // Whether a notification area is there to hide into; asked at the moment of hiding.
    void setAvailableProbe(std::function<bool()> probe);

    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QAction *N3 = nullptr;
    bool ChildrenShown = false;

signals:
    // An event-log suffix for the window.
    void logRequested(const QString &suffix);

private:
    void showChildrenOnce();
    void openMenu();

    QWidget *m_window = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
    QTimer m_singleClick;
    QPoint m_clickedAt;
    std::function<bool()> m_available;
};
