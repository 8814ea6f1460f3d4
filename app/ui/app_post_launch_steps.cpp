#include "ui/app_post_launch_steps.h"

#include "core/app_container.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/server_notifier.h"
#include "records/records_notifier.h"
#include "ui/app_shell.h"

QCoro::Task<> AppPostLaunchSteps::waitUntilRecordsReady() {
    co_await container_.get<RecordsNotifier>().initialized();
}

void AppPostLaunchSteps::showServerStartError() {
    if (shell_)
        shell_->showError(currentTranslations().server().couldNotStartServer());
}

QCoro::Task<> AppPostLaunchSteps::startServerFromSettings() {
    co_await container_.get<ServerNotifier>().startServerFromSettings();
}

QCoro::Task<> AppPostLaunchSteps::runQuickScan() {
    // The address scans come with the scan service; until then the nearby list (and its heartbeat) starts
    // here, fed by hellos and announced callers.
    container_.get<NearbyDevicesNotifier>();
    co_return;
}
