#pragma once

#include "core/model_mapping.h"

#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class AppPrompts;
class QQmlApplicationEngine;

// The app's real root view over a test node's container, offscreen, driven as a person would drive it:
//   screen       what the screens show: the webcam tab's tiles, the top route, the pair request page
//   await NAME   answers once the item of that objectName is shown and still (or after a generous bound)
//   press NAME   a click in the middle of that item, once it is shown and still
// Every snack bar shown comes out as a {"event": "snack"} line.
class NodeScreens {
public:
    using Output = std::function<void(const Json &)>;
    // Makes the container the global one (the view models and singletons read it) for its lifetime.
    NodeScreens(AppContainer &container, Output output);
    ~NodeScreens();
    NodeScreens(const NodeScreens &) = delete;
    NodeScreens &operator=(const NodeScreens &) = delete;

    // False when the root view did not load.
    bool ok() const { return window_ != nullptr; }
    QQuickWindow *window() const { return window_; }
    // The screens' prompts: the confirmation sheet, the pair request page, snack bars.
    std::shared_ptr<AppPrompts> prompts() const { return prompts_; }

    static bool handles(const QString &command);
    QCoro::Task<Json> handle(QStringList words);

private:
    Json screenJson() const;
    QCoro::Task<bool> settled(QString name, std::chrono::milliseconds bound);
    QCoro::Task<Json> awaitShown(QString name);
    QCoro::Task<Json> press(QString name);

    AppContainer &container_;
    Output output_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
    std::shared_ptr<AppPrompts> prompts_;
};
