/*
 * Carries out the start-up steps by fetching the service behind each from the container when the
 * step runs, so an error from an awaited call passes on to whoever awaits the step.
 */
#include "ui/app_post_launch_steps.h"

#include "core/app_container.h"
#include "core/autostart.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_state_notifier.h"
#include "net/discovery/scan_service.h"
#include "net/server_notifier.h"
#include "records/records_notifier.h"
#include "ui/app_shell.h"

QCoro::Task<> AppPostLaunchSteps::waitUntilRecordsReady() {
    co_await container_.get<RecordsNotifier>().initialized();
}

QCoro::Task<> AppPostLaunchSteps::refreshNetworkState() {
    container_.get<NetworkStateNotifier>().refreshNetworkState();
    co_return;
}

void AppPostLaunchSteps::showServerStartError() {
    // A QPointer turns null once the shell is destroyed; the message is then dropped.
    if (shell_)
        shell_->showError(currentTranslations().server().couldNotStartServer());
}

QCoro::Task<> AppPostLaunchSteps::startServerFromSettings() {
    // Copied before the wait, so replacing the hook meanwhile does not change which one runs.
    const std::function<void()> after = afterServerStart_;
    try {
        co_await container_.get<ServerNotifier>().startServerFromSettings();
    } catch (...) {
        // Run before the rethrow, so the caller learns of the failure after the hook.
        if (after)
            after();
        throw;
    }
    if (after)
        after();
}

QCoro::Task<> AppPostLaunchSteps::runQuickScan() {
    co_await container_.get<ScanService>().runSmartScan(true);
}

QCoro::Task<> AppPostLaunchSteps::applyAutostartSetting() {
    co_await ::applyAutostartSetting(container_.get<SettingsNotifier>());
}
