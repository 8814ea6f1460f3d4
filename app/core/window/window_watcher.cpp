/*
 * Turns the main window's signals into saved geometry, close handling and a title bar brightness
 * that follows the desktop. Moves and resizes cache the newest position and size and restart one
 * timer, whose timeout writes both; a close request stops that timer and writes at once. The
 * closing flag ties the two paths together: while it is set, no new save is scheduled and a
 * further close request returns immediately. Window calls go through one wrapper that logs a
 * failure, so a failed call does not stop the steps after it.
 */
#include "core/window/window_watcher.h"

#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "core/theme/platform_brightness.h"
#include "core/window/app_exit.h"
#include "core/window/window_geometry_service.h"
#include "core/window/window_manager.h"

WindowWatcher::WindowWatcher(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {
    // One single-shot timer, restarted by each event, merges a drag into one write: moves at 0,
    // 100 and 250 ms are stored once, at 550 ms.
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelay);
    connect(&saveTimer_, &QTimer::timeout, this, [this] {
        guarded(QStringLiteral("Failed to persist window dimensions"), [this] { persistWindowDimensions(); });
    });
    connect(&services_.window, &WindowManager::moved, this, [this] {
        // The position is read when the signal arrives, not when the timer fires. If the read
        // fails, the earlier value stays and no save is scheduled.
        if (guarded(QStringLiteral("Failed to persist window dimensions"),
                    [this] { lastPosition_ = services_.window.position(); }))
            schedulePersistWindowDimensions();
    });
    connect(&services_.window, &WindowManager::resized, this, [this] {
        if (guarded(QStringLiteral("Failed to persist window dimensions"),
                    [this] { lastSize_ = services_.window.size(); }))
            schedulePersistWindowDimensions();
    });
    connect(&services_.window, &WindowManager::focused, this, &WindowWatcher::onWindowFocus);
    connect(&services_.window, &WindowManager::closeRequested, this,
            [this] { detachTask(onWindowClose(), log_, QStringLiteral("Failed to close window")); });
    connect(&services_.brightness, &PlatformBrightness::changed, this,
            &WindowWatcher::onPlatformBrightnessChanged);
}

WindowWatcher::~WindowWatcher() {
    saveTimer_.stop();
}

// The result lets a caller pick a fallback, as closing does when hiding fails.
bool WindowWatcher::guarded(const QString &failure, const std::function<void()> &call) {
    try {
        call();
        return true;
    } catch (...) {
        log_.warning(failure, errorText(std::current_exception()));
        return false;
    }
}

void WindowWatcher::setPreventCloseOnStart() {
    if (isDesktop())
        guarded(QStringLiteral("Failed to set prevent close"),
                [this] { services_.window.setPreventClose(true); });
}

// Hiding the window can itself cause move or resize events; while closing these must not arm the
// timer again, as the close path does its own write.
void WindowWatcher::schedulePersistWindowDimensions() {
    if (closing_)
        return;
    saveTimer_.start(); // restarts a pending one
}

// A part no signal has reported yet is asked from the window, for example the position when the
// window was only resized. Exceptions pass through to the caller's guarded().
void WindowWatcher::persistWindowDimensions() {
    if (!lastPosition_)
        lastPosition_ = services_.window.position();
    if (!lastSize_)
        lastSize_ = services_.window.size();
    // A corner off every display would restore off screen: keep what was stored.
    if (!WindowGeometryService::isOnAnyDisplay(lastPosition_, services_.window.displays()))
        return;
    services_.geometry.storeWindowDimensions(*lastPosition_, *lastSize_);
    Q_EMIT geometrySaved();
}

QCoro::Task<> WindowWatcher::onWindowClose() {
    if (!isDesktop() || closing_)
        co_return;
    // The watcher may be destroyed while the exit is awaited, so the code after it goes through
    // this pointer.
    QPointer<WindowWatcher> self(this);
    // Set before the coroutine can suspend, so a second request sees it.
    closing_ = true;
    saveTimer_.stop();
    const bool closeToTray = services_.settings.state().closeToTray;
    // Without a tray icon a hidden window could never come back: it stays reachable, minimised.
    const bool trayAvailable = services_.trayAvailable && services_.trayAvailable();
    // False both when hiding failed and when it was not tried: with closeToTray on and no tray,
    // the first operand is false and hide() is skipped. Either way a close to the tray ends in
    // minimize() below.
    const bool hidden =
        !(closeToTray && !trayAvailable) &&
        guarded(QStringLiteral("Failed to hide window while closing"), [this] { services_.window.hide(); });
    // Writing the store is synchronous, well within the closing limit.
    guarded(QStringLiteral("Failed to persist window dimensions while closing"),
            [this] { persistWindowDimensions(); });

    // A successful exit leaves closing_ set, which keeps later requests and saves out; a failed
    // one clears it so that the user can try again.
    if (!closeToTray) {
        try {
            co_await services_.exit->exitApplication(hidden);
        } catch (...) {
            if (self) {
                self->closing_ = false;
                self->log_.warning(QStringLiteral("Failed to close window"),
                                   errorText(std::current_exception()));
            }
        }
        co_return;
    }

    if (hidden && currentPlatform() == Platform::MacOS)
        guarded(QStringLiteral("Failed to remove hidden window from taskbar"),
                [this] { services_.window.setSkipTaskbar(true); });
    if (!hidden)
        guarded(QStringLiteral("Failed to minimize window after hide failure"),
                [this] { services_.window.minimize(); });
    // The app lives on in the tray, so saving and the next close request must work again.
    closing_ = false;
}

// The flag keeps a missing callback from being logged at each focus.
void WindowWatcher::onWindowFocus() {
    if (!services_.refreshRecordAvailability) {
        if (!refreshMissingLogged_)
            log_.fine(QStringLiteral("Record availability refresh is not available yet"));
        refreshMissingLogged_ = true;
        return;
    }
    detachTask(services_.refreshRecordAvailability(), log_,
               QStringLiteral("Record availability refresh failed"));
}

// Desktop changes matter only while the theme follows the system; under another theme mode they
// are ignored.
void WindowWatcher::onPlatformBrightnessChanged() {
    if (!isDesktop() || services_.settings.state().themeMode != ThemeMode::system)
        return;
    guarded(QStringLiteral("Failed to update window brightness"),
            [this] { services_.window.setBrightness(services_.brightness.brightness()); });
}
