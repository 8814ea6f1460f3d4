#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class QQmlEngine;
class QJSEngine;

// The root's own actions: Command-W closes the window as its close button does (macOS only), through the
// window watcher that the desktop shell sets here.
class ShellActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool closeShortcutEnabled READ closeShortcutEnabled CONSTANT)
public:
    static constexpr int closeShortcutDelayMs = 200;

    // No default constructor: QML must take the container's instance through create().
    explicit ShellActions(QObject *parent) : QObject(parent) {}
    static std::unique_ptr<ShellActions> create(AppContainer &container);
    static ShellActions *create(QQmlEngine *, QJSEngine *);

    bool closeShortcutEnabled() const;
    void setWindowCloser(std::function<QCoro::Task<>()> closer) { closer_ = std::move(closer); }
    // Waits 200 ms, then asks the window to close; nothing when no window closer is set by then.
    Q_INVOKABLE void closeWindowShortcut();

private:
    std::function<QCoro::Task<>()> closer_;
};
