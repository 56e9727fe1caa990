// SPDX-License-Identifier: MIT
// A link in a process of its own, for the tests that kill it in the middle of a stream:
// linkchild PORT SERVER LOGIN PASSWORD-FILE STATE-DIR. Links with "Save SQL" on, prints
// "linked" once linked, and runs until it is killed.
#include <linkcontroller.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: linkchild PORT SERVER LOGIN PASSWORD-FILE STATE-DIR\n");
        return 2;
    }
    QString password;
    if (QFile file(args[4]); file.open(QIODevice::ReadOnly))
        password = QString::fromUtf8(file.readAll()).trimmed();
    LinkController link;
    link.setStateDirectory(args[5], qint64(1) << 30);
    link.setSaveEnabled(true);
    QObject::connect(&link, &LinkController::stateChanged, [](LinkController::State state) {
        if (state == LinkController::State::Linked) {
            std::printf("linked\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(&link, &LinkController::logLine,
        [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    QObject::connect(&link, &LinkController::failureNotice,
        [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    link.connectLink({ args[2], args[3], password, false }, args[1]);
    return app.exec();
}
