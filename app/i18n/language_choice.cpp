/*
 * Stores the user's language choice, optionally applies it again, then rebuilds the tray menu so
 * its texts follow; no choice means following the device.
 */
#include "i18n/language_choice.h"

#include "core/logging.h"
#include "core/settings_notifier.h"

QCoro::Task<> chooseLanguage(SettingsNotifier &settings, std::optional<AppLocale> choice,
                             std::function<QCoro::Task<>()> rebuildTray, bool applyAgain) {
    const auto rebuild = std::move(rebuildTray);
    // If this throws, the steps below do not run.
    co_await settings.changeLocale(choice);
    if (applyAgain) {
        // Applied once more, so the choice holds even if the device's locales changed meanwhile.
        if (choice)
            co_await setAppLocale(*choice);
        else
            co_await followDeviceLocale();
    }
    if (!rebuild)
        co_return;
    // The language is already switched, so a failed tray rebuild is logged and the call still
    // succeeds.
    try {
        co_await rebuild();
    } catch (...) {
        Logger(QStringLiteral("Translations"))
            .warning(QStringLiteral("Could not rebuild the tray menu"), errorText(std::current_exception()));
    }
}
