/*
 * Starts the Linux host: it creates the platform services, registers them, runs the app and
 * returns its exit code.
 */
#include "core/app_identity.h"
#include "core/platform_services.h"
#include "host_channel_handler.h"
#include "platform/dbus_wake_lock.h"
#include "platform/linux_power_events.h"
#include "platform/media_probe.h"
#include "platform/xdg_autostart.h"
#include "ui/app_main.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // Closing or hiding the window does not end the app: it keeps running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // Needs the QApplication above, since applicationFilePath relies on an existing application
    // object.
    auto launchAtLogin =
        std::make_shared<XdgAutostart>(QCoreApplication::applicationFilePath(), applicationId());
    PlatformServices services;
    services.hostChannel = std::make_shared<HostChannelHandler>(
        &HostChannelHandler::findMainWindow, launchAtLogin, std::make_shared<LinuxMediaProbe>());
    services.wakeLock = std::make_shared<DbusWakeLock>();
    services.powerEvents = std::make_shared<LinuxPowerEvents>();
    // Must come before runApp, so the services are registered by the time the app starts.
    registerPlatformServices(services);

    const int code = runApp(app);
    // Replaces the registration with an empty set while app still exists. The local services,
    // declared after app, is also destroyed before it.
    registerPlatformServices({});
    return code;
}
