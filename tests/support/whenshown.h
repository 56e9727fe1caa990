// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs answer on the next modal dialog of type Dialog once it is shown.
template <typename Dialog> void whenShown(std::function<void(Dialog *)> answer)
{
    QTimer::singleShot(20, [answer] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget()))
            answer(dialog);
        else
            whenShown<Dialog>(answer);
    });
}
