/*
 * Reads and changes the start-at-login registration through the host channel, on macOS only. The
 * two settings functions both end in setAutostart(), which asks for the current state first and
 * sends a change only when it differs from the wanted one.
 */
#include "core/autostart.h"

#include "core/host_channel.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/settings_notifier.h"

namespace {
const Logger &autoStartLog() {
    static const Logger log(QStringLiteral("AutoStartHelper"));
    return log;
}
} // namespace

QCoro::Task<bool> setAutostart(bool enabled) {
    if (currentPlatform() != Platform::MacOS)
        co_return false; // the registry's Run key is not reachable from this build
    try {
        const QString isEnabledMethod = QStringLiteral("launchAtLoginIsEnabled");
        const QVariant answer = co_await invokeHostMethod(isEnabledMethod);
        // An answer that is not a Boolean counts as not registered, so a request to enable is
        // still sent.
        const bool registered = answer.typeId() == QMetaType::Bool && answer.toBool();
        if (registered != enabled) {
            QVariantMap arguments{{QStringLiteral("enable"), enabled}};
            const QString enableMethod = QStringLiteral("launchAtLoginEnable");
            co_await invokeHostMethod(enableMethod, arguments);
        }
        // Reached when the state already matched or the enable call returned without throwing; the
        // new state is not read back.
        co_return true;
    } catch (...) {
        autoStartLog().warning(QStringLiteral("Could not init auto start"),
                               errorText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<> applyAutostartSetting(const SettingsNotifier &settings) {
    co_await setAutostart(settings.state().autostart);
}

QCoro::Task<bool> changeAutostartSetting(SettingsNotifier &settings, bool enabled) {
    // If storing throws, the coroutine ends here and the registration is left alone.
    co_await settings.setAutostartSetting(enabled);
    co_return co_await setAutostart(enabled);
}
