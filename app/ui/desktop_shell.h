#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "i18n/app_locale.h"

class AppContainer;
class AppExit;
class CoordinatorSessionWatch;
class QWindow;
class QtTrayIcon;
class QtWindowManager;
class TrayHelper;
class WindowGeometryService;
class WindowWatcher;

// The desktop pieces around the main window: its stored geometry, the watcher of its moves and close
// button, and the tray icon.
class DesktopShell : public QObject {
    Q_OBJECT
public:
    DesktopShell(AppContainer &container, QWindow *window, std::shared_ptr<AppExit> exit);
    ~DesktopShell() override;

    // Before the window is first shown.
    void restoreWindowGeometry();
    // After the first frame (or at once when started hidden); later calls do nothing. From then on the tray
    // follows the incoming webcam session, once the session coordinator exists.
    void windowShown();
    // After the server's start at launch, also a failed one: makes the session coordinator.
    void serverStarted();
    TrayHelper &tray() { return *trayHelper_; }
    // The exit's last step before the window goes.
    void destroyTray();
    // What the window's close button does (the close shortcut).
    QCoro::Task<> closeWindow();

private:
    AppContainer &container_;
    std::unique_ptr<QtWindowManager> window_;
    std::unique_ptr<WindowGeometryService> geometry_;
    std::unique_ptr<WindowWatcher> watcher_;
    std::unique_ptr<QtTrayIcon> trayIcon_;
    std::unique_ptr<TrayHelper> trayHelper_;
    std::unique_ptr<CoordinatorSessionWatch> sessionWatch_;
    std::optional<AppLocale> trayLocale_;
    bool shown_ = false;
};
