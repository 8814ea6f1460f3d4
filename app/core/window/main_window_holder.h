#pragma once

#include "core/window/window_manager.h"

#include <QObject>
#include <QPointer>
#include <memory>

class AppContainer;

// The main window's manager for screens that change the window itself (fullscreen); the desktop shell
// sets it once the window exists. Null without a window.
class MainWindowHolder : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<MainWindowHolder> create(AppContainer &) {
        return std::make_unique<MainWindowHolder>();
    }

    void set(WindowManager *window) { window_ = window; }
    WindowManager *get() const { return window_; }

private:
    QPointer<WindowManager> window_;
};
