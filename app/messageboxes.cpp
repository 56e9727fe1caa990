// SPDX-License-Identifier: MIT
#include "messageboxes.h"

#include <pirolan/controltext.h>

#include <QApplication>
#include <QMessageBox>

namespace MessageBoxes {
namespace {

Presenter &presenter()
{
    static Presenter current;
    return current;
}

void present(QWidget *parent, Kind kind, const QString &text)
{
    if (presenter()) {
        presenter()(parent, kind, text);
        return;
    }
    const QString title = QApplication::applicationDisplayName();
    // A carriage return separates lines in Pirolan's texts; Qt's labels break on line feeds.
    // Any other control character (a server's words may hold one) is shown written out.
    QStringList lines = QString(text)
                            .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                            .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                            .split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = escapedControls(line);
    const QString shown = lines.join(QLatin1Char('\n'));
    if (kind == Kind::StandardError || kind == Kind::Failure)
        QMessageBox::critical(parent, title, shown);
    else
        QMessageBox::information(parent, title, shown);
}

} // namespace

void showMessage(QWidget *parent, const QString &text)
{
    present(parent, Kind::Message, text);
}

void showFailure(QWidget *parent, const QString &text)
{
    present(parent, Kind::Failure, text);
}

void showStandardError(QWidget *parent, const QString &kind, const QString &message)
{
    present(parent, Kind::StandardError, kind + QStringLiteral(": ") + message);
}

void setPresenter(Presenter replacement)
{
    presenter() = std::move(replacement);
}

} // namespace MessageBoxes
