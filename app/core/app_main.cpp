/*
 * Loads the root QML page and runs the event loop; the engine is declared after the application,
 * so it is destroyed first.
 */
#include "core/app_main.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int runApp(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return app.exec();
}
