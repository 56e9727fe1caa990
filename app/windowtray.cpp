// SPDX-License-Identifier: MIT
#include "windowtray.h"

#include <linktexts.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>

// The tray is a child QObject of the window, so it is destroyed with it; the icon takes the
// window's icon as it is at this moment, and the notification-area probe defaults to Qt's own
// check.
WindowTray::WindowTray(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_icon(new QSystemTrayIcon(window->windowIcon(), this))
    , m_available(&QSystemTrayIcon::isSystemTrayAvailable)
{
    m_icon->setToolTip(QStringLiteral("Pirolan"));
    connect(m_icon, &QSystemTrayIcon::activated, this, &WindowTray::WMTrayIcon);

    PopupMenu1 = new QMenu(window);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("Восстановить"), this, &WindowTray::N1Click);
    N2 = PopupMenu1->addAction(QStringLiteral("Убрать"), this, &WindowTray::N2Click);
    N3 = PopupMenu1->addAction(QStringLiteral("Выход"), this, &WindowTray::N3Click);
    N1->setObjectName(QStringLiteral("N1"));
    N2->setObjectName(QStringLiteral("N2"));
    N3->setObjectName(QStringLiteral("N3"));

    // Single-shot, so one left click opens the menu at most once; a double click within the
    // interval stops it before it fires.
    m_singleClick.setSingleShot(true);
    connect(&m_singleClick, &QTimer::timeout, this, &WindowTray::openMenu);
}

void WindowTray::AddTrayIcon()
{
    m_icon->show();
}

void WindowTray::RemoveTrayIcon()
{
    m_icon->hide();
}

bool WindowTray::iconShown() const
{
    return m_icon->isVisible();
}

void WindowTray::setAvailableProbe(std::function<bool()> probe)
{
    m_available = std::move(probe);
}

void WindowTray::HideToTray()
{
    m_window->hide();
}

void WindowTray::RestoreFromTray()
{
    // Only the minimized bit is cleared, so a maximized or full-screen window comes back as it
    // was.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // ChildrenShown is set by showChildrenOnce, so the extra showing happens on the first restore
    // only.
    if (!ChildrenShown)
        showChildrenOnce();
}

// After the first restore every control that was meant to be visible is shown once more,
// and the named controls inside it too. Qt's own inner widgets (unnamed or "qt_") are left be.
void WindowTray::showChildrenOnce()
{
    const auto isOwnControl = [](const QWidget *w) {
        return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
    };
    // Only direct children, and below each of them one level more, are reached; deeper widgets are
    // not touched.
    const auto controls = m_window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *control : controls) {
        // isHidden is true for controls hidden on purpose, so those stay hidden.
        if (!control->isWindow() && isOwnControl(control) && !control->isHidden()) {
            control->show();
            const auto inner = control->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
            for (QWidget *child : inner) {
                if (isOwnControl(child))
                    child->show();
            }
        }
    }
    ChildrenShown = true;
}

void WindowTray::N1Click()
{
    RestoreFromTray();
    RemoveTrayIcon();
}

void WindowTray::N2Click()
{
    // Without a notification area a hidden window could never be brought back.
    if (!m_available()) {
        emit logRequested(LinkTexts::kTrayMissing);
        return;
    }
    // The window is hidden before the icon appears, and only after the probe above found a
    // notification area.
    HideToTray();
    AddTrayIcon();
}

void WindowTray::N3Click()
{
    m_window->close();
    RemoveTrayIcon();
}

void WindowTray::WMTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // The position is taken at the click, so the menu opens there even if the pointer moves
        // during the wait.
        m_clickedAt = QCursor::pos();
        // A second Trigger restarts the wait instead of queueing another menu.
        m_singleClick.start(QApplication::doubleClickInterval());
        break;
    case QSystemTrayIcon::DoubleClick:
        m_singleClick.stop();
        N1Click();
        break;
    default:
        break;
    }
}

void WindowTray::openMenu()
{
    if (m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
    }
    PopupMenu1->popup(m_clickedAt);
}

void WindowTray::windowMinimized()
{
    // Minimized: put away into the tray, where there is one; otherwise it stays minimized.
    if (!m_available())
        return;
    // Runs once control is back in the event loop, and puts the window away only if it is still
    // minimized then; a window restored in between is left alone.
    QTimer::singleShot(0, this, [this] {
        if (m_window->windowState() & Qt::WindowMinimized)
            N2Click();
    });
}
