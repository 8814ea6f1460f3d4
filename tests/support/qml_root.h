#pragma once

#include "core/app_container.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <memory>

// The app's real root view over a fresh container (a new store, no platform colours), shown in a window
// of the given size; the container is the global one while it lives.
struct QmlRoot {
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    explicit QmlRoot(bool welcomeCompleted = true, QSize size = {960, 640});
    ~QmlRoot();

    // Items made by repeaters and loaders have no QObject parent: these walk the item tree.
    QQuickItem *find(const QString &name) const;
    int count(const QString &name) const;
    bool shown(const QString &name) const;
    // Creates a component of the module (a path under app/ui) inside the window, with properties.
    QQuickItem *create(const QString &source, const QVariantMap &properties = {});
};
