#include "ui/desktop_shell.h"

#include "core/app_container.h"
#include "core/lifecycle.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "core/theme/platform_brightness.h"
#include "core/tray/tray_helper.h"
#include "core/window/app_exit.h"
#include "core/window/main_window_holder.h"
#include "core/window/window_geometry_service.h"
#include "core/window/window_watcher.h"
#include "platform/qt_tray_icon.h"
#include "platform/qt_window_manager.h"
#include "records/records_notifier.h"
#include "webcam/session/coordinator_session_watch.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>
#include <QTimer>

DesktopShell::DesktopShell(AppContainer &container, QWindow *window, std::shared_ptr<AppExit> exit)
    : container_(container), window_(std::make_unique<QtWindowManager>(window)),
      geometry_(std::make_unique<WindowGeometryService>(container.persistence())),
      trayIcon_(std::make_unique<QtTrayIcon>()) {
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    // Files may have changed behind the app's back while it was in the background.
    std::function<QCoro::Task<>()> refreshRecords =
        [records = QPointer(&container.get<RecordsNotifier>())]() -> QCoro::Task<> {
        if (records)
            co_await records->refreshRecordAvailability();
    };
    watcher_ = std::make_unique<WindowWatcher>(
        WindowWatcher::Services{*window_, *geometry_, settings, container.get<PlatformBrightness>(), exit,
                                &QtTrayIcon::available, refreshRecords});
    trayHelper_ = std::make_unique<TrayHelper>(*trayIcon_, *window_, exit);
    trayHelper_->initTray();
    container.get<MainWindowHolder>().set(window_.get());
    // The menu speaks the app's language: rebuild it when that changes.
    trayLocale_ = settings.state().locale;
    connect(&settings, &Notifier::changed, this, [this, &settings] {
        if (settings.state().locale == trayLocale_)
            return;
        trayLocale_ = settings.state().locale;
        trayHelper_->initTray();
    });
}

DesktopShell::~DesktopShell() = default;

void DesktopShell::restoreWindowGeometry() {
    geometry_->restoreWindowGeometry(*window_);
}

void DesktopShell::destroyTray() {
    trayIcon_->destroy();
}

QCoro::Task<> DesktopShell::closeWindow() {
    co_await watcher_->onWindowClose();
}

void DesktopShell::windowShown() {
    if (shown_)
        return;
    shown_ = true;
    watcher_->setPreventCloseOnStart();
    container_.whenCreated<WebcamSessionCoordinator>(this, [this](WebcamSessionCoordinator &coordinator) {
        sessionWatch_ = std::make_unique<CoordinatorSessionWatch>(coordinator);
        trayHelper_->watchSessions(sessionWatch_.get());
    });
}

void DesktopShell::serverStarted() {
    // Made after the first frame and the server's start: the coordinator brings up the media engine, which
    // may still be getting ready. The start-up's own next step goes first.
    QTimer::singleShot(0, this, [this] {
        // An app on its way out needs no sessions.
        const Lifecycle *lifecycle = container_.find<Lifecycle>();
        if (container_.isDisposed() || (lifecycle && lifecycle->exiting()))
            return;
        // A media engine that cannot start (a missing element) leaves the app without sessions, not down.
        try {
            container_.get<WebcamSessionCoordinator>();
        } catch (...) {
            Logger(QStringLiteral("UI"))
                .severe(QStringLiteral("The webcam sessions could not be made"),
                        errorText(std::current_exception()));
        }
    });
}
