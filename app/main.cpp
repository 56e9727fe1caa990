// SPDX-License-Identifier: MIT
#include "appsetup.h"
#include "startoptions.h"
#include "terminationsignal.h"
#include "tmainform.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    setUpApplicationNames();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The options are read before the GUI exists: --help needs no display.
    const StartCommand command = readStartCommand(arguments);
    if (command.exitCode) {
        std::fputs(command.text.toLocal8Bit().constData(), *command.exitCode == 0 ? stdout : stderr);
        return *command.exitCode;
    }

    QApplication app(argc, argv);
    setUpApplication(app);
    TMainForm MainForm(command.options);
    QObject::connect(
        &MainForm, &TMainForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    closeOnTerminationSignal(&MainForm);
    MainForm.show();
    return app.exec();
}
