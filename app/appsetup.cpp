// SPDX-License-Identifier: MIT
#include "appsetup.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

void setUpApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Pirolan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIROLAN_VERSION));
}

void setUpApplication(QApplication &app)
{
    setUpApplicationNames();
    QApplication::setApplicationDisplayName(QStringLiteral("Pirolan"));
    // The installed desktop entry's name, so the desktop matches the window to its entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("invalid.pirolan.Pirolan"));

    // The window stays up while it sits in the tray; the process ends when it closes.
    app.setQuitOnLastWindowClosed(false);
    // The window's fonts are Windows ones; use metric-compatible faces with Cyrillic glyphs.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans") });
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
        { QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif") });
}
