#include "ui/settings/device_name_and_port.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_services_restart.h"
#include "net/discovery/scan_service.h"
#include "net/server_notifier.h"
#include "ui/common/snack_bars.h"

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

} // namespace

QCoro::Task<> applyDeviceNameAndPort(AppContainer &container, QPointer<QObject> owner, QString name,
                                     qint64 port, bool restartListener) {
    try {
        // Restarts are queued by the server notifier: the last request wins. The steps go on when the
        // screen closes meanwhile: peers find this device by what the listener and the scan do next.
        const std::optional<ServerState> started =
            co_await container.get<ServerNotifier>().restartServerWith(name, port);
        if (started) {
            co_await container.get<SettingsNotifier>().setDeviceName(started->alias);
            co_await container.get<SettingsNotifier>().setPort(int(started->port));
        }
        container.get<NearbyDevicesNotifier>().clearDevices();
        if (restartListener)
            co_await container.get<NetworkServicesRestart>().restartMulticastListener();
        detachTask(container.get<ScanService>().runSmartScan(true), uiLog(),
                   QStringLiteral("Scanning after a new device name or port"));
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not restart the server"), errorText(std::current_exception()));
        if (owner)
            container.get<SnackBarMessenger>().showErrorSnackBar(
                currentTranslations().server().couldNotRestartServer());
    }
}
