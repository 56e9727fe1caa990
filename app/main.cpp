// SPDX-License-Identifier: MIT
#include "appsetup.h"
#include "messageboxes.h"
#include "startoptions.h"
#include "tmainform.h"

#include <coredumps.h>
#include <pirolan/controltext.h>
#include <statefolder.h>
#include <terminationsignal.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    preventCoreDumps();
    setUpApplicationNames();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The options are read before the GUI exists: --help needs no display.
    const StartCommand command = readStartCommand(arguments);
    if (command.exitCode) {
        std::fputs(
            command.text.toLocal8Bit().constData(), *command.exitCode == 0 ? stdout : stderr);
        return *command.exitCode;
    }

    // Qt sees only its own options (-platform, -display, ...).
    QList<QByteArray> qtArguments;
    for (const QString &argument : command.qtArguments)
        qtArguments << argument.toLocal8Bit();
    std::vector<char *> qtArgv;
    for (QByteArray &argument : qtArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArguments.size());
    QApplication app(qtArgc, qtArgv.data());
    setUpApplication(app);
    StartOptions options = command.options;
    // The program always keeps its readings in an outbox until the database has them.
    if (!options.stateDirectory)
        options.stateDirectory = defaultStateDirectory();
    // Taken before anything is linked, and held until the window's link has ended.
    StateFolder stateFolder(*options.stateDirectory);
    const bool folderOurs = stateFolder.claim();
    if (!folderOurs) {
        // Another program's outbox and event log are left alone; the box below says why
        // nothing links, once, for --connect too.
        options.stateDirectory.reset();
        options.connect = false;
    }
    TMainForm MainForm(options);
    for (const QString &warning : stateFolder.warnings())
        MainForm.LogLine(warning);
    if (!folderOurs) {
        const QString refusal = stateFolder.refusal();
        MainForm.link().refuseLinks(refusal);
        std::fputs(
            (escapedControls(refusal) + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        QTimer::singleShot(
            0, &MainForm, [&MainForm, refusal] { MessageBoxes::showFailure(&MainForm, refusal); });
    }
    QObject::connect(
        &MainForm, &TMainForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    // As its close box would.
    onTerminationSignal(&MainForm, [&MainForm] { MainForm.close(); });
    MainForm.show();
    return app.exec();
}
