#pragma once

#include "core/logging.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppExit;
class PlatformBrightness;
class SettingsNotifier;
class WindowGeometryService;
class WindowManager;

// Follows the main window: stores its geometry 300 ms after the last move or resize, turns the close
// button into hiding to the tray or exiting, and keeps the title bar's brightness with the desktop's.
class WindowWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds saveDelay{300};
    static constexpr std::chrono::milliseconds closingSaveLimit{250};

    struct Services {
        WindowManager &window;
        WindowGeometryService &geometry;
        SettingsNotifier &settings;
        PlatformBrightness &brightness;
        std::shared_ptr<AppExit> exit;
        // Whether a tray icon can bring a hidden window back.
        std::function<bool()> trayAvailable;
        // Refreshes which records' files still exist; none until the records store offers it.
        std::function<QCoro::Task<>()> refreshRecordAvailability;
    };

    explicit WindowWatcher(Services services, QObject *parent = nullptr);
    ~WindowWatcher() override;

    // After the first frame: the close button only reports close requests from then on.
    void setPreventCloseOnStart();
    // The close button (or a close shortcut). A second request while one runs does nothing.
    QCoro::Task<> onWindowClose();
    bool closing() const { return closing_; }
    bool savePending() const { return saveTimer_.isActive(); }

Q_SIGNALS:
    // After each write of the stored geometry.
    void geometrySaved();

private:
    // Runs a window call; a failure is logged as failure (WARNING, error attached) and gives false.
    bool guarded(const QString &failure, const std::function<void()> &call);
    void onWindowFocus();
    void onPlatformBrightnessChanged();
    void schedulePersistWindowDimensions();
    void persistWindowDimensions();

    Services services_;
    Logger log_{QStringLiteral("WindowWatcher")};
    QTimer saveTimer_;
    std::optional<QPointF> lastPosition_;
    std::optional<QSizeF> lastSize_;
    bool closing_ = false;
    bool refreshMissingLogged_ = false;
};
