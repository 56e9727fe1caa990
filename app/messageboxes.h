// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The program's modal boxes. Tests replace the presenter to read what would be shown.
namespace MessageBoxes {

enum class Kind { Message, Failure, StandardError };
using Presenter = std::function<void(QWidget *parent, Kind kind, const QString &text)>;

// A simple message box with an OK button.
void showMessage(QWidget *parent, const QString &text);
// The same box for something that failed (a link that did not come about), with the error icon.
void showFailure(QWidget *parent, const QString &text);
// The box for an error that escaped an operator command: its kind name and message.
void showStandardError(QWidget *parent, const QString &kind, const QString &message);
// Replaces the presenter; an empty one restores the real message boxes.
void setPresenter(Presenter presenter);

} // namespace MessageBoxes
