#pragma once

#include "core/logging.h"
#include "core/tray/tray_menu.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppExit;
class IncomingSessionWatch;
class TrayIcon;
class WindowManager;

// The tray icon and its menu: rebuilt at start, when the incoming session's controller or recording
// state changes and when the language changes; its clicks show, hide or quit the app and act on the
// incoming session.
class TrayHelper : public QObject {
    Q_OBJECT
public:
    static constexpr const char *iconAsset = "assets/img/menubar-36.png";

    TrayHelper(TrayIcon &tray, WindowManager &window, std::shared_ptr<AppExit> exit,
               QObject *parent = nullptr);

    // Follows the session coordinator from now on; without one the tray shows no session.
    void watchSessions(IncomingSessionWatch *sessions);

    // Replaces icon, menu and tooltip from the current tray values. Failures are logged, never thrown.
    void initTray();
    void updateTrayState(std::optional<QString> peer, bool recording);
    const std::optional<QString> &trayPeer() const { return peer_; }
    bool trayRecording() const { return recording_; }

    // Hides the window when it is on top, else brings it to the front. Failures are logged, never thrown.
    QCoro::Task<> toggleWindowFromTray();
    // False while the window is hidden or minimised; else the host's answer, or the window's focus when
    // the host cannot answer.
    QCoro::Task<bool> isWindowOnTop();
    QCoro::Task<> onTrayMenuItemClick(TrayEntry entry);

private:
    void onSessionsChanged();

    TrayIcon &tray_;
    WindowManager &window_;
    std::shared_ptr<AppExit> exit_;
    QPointer<IncomingSessionWatch> sessions_;
    Logger log_{QStringLiteral("TrayHelper")};
    std::optional<QString> peer_;
    bool recording_ = false;
};
