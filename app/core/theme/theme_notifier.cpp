/*
 * Derives the published theme state from the settings, the platform's brightness and an optional
 * accent preview. Each of these inputs leads to update(), which publishes only when its result
 * differs from the current state. The two built themes stay in that state, so a change of mode or
 * brightness reuses them.
 */
#include "core/theme/theme_notifier.h"

#include "core/app_container.h"
#include "core/settings_notifier.h"
#include "core/theme/platform_brightness.h"

ThemeNotifier::ThemeNotifier(SettingsNotifier &settings, PlatformBrightness &platform,
                             std::shared_ptr<const DynamicColors> dynamic, QObject *parent)
    : StateNotifier<ThemeState>(ThemeState{}, parent), settings_(settings), platform_(platform),
      dynamic_(std::move(dynamic)) {
    update();
    connect(&settings_, &Notifier::changed, this, &ThemeNotifier::update);
    connect(&platform_, &PlatformBrightness::changed, this, &ThemeNotifier::update);
}

std::unique_ptr<ThemeNotifier> ThemeNotifier::create(AppContainer &container) {
    return std::make_unique<ThemeNotifier>(container.get<SettingsNotifier>(),
                                           container.get<PlatformBrightness>(), container.dynamicColors());
}

void ThemeNotifier::setAccentPreview(std::optional<std::optional<QColor>> accent) {
    if (accent == preview_)
        return;
    preview_ = std::move(accent);
    update();
}

void ThemeNotifier::update() {
    const SettingsState &settings = settings_.state();
    // A preview holding an empty inner value gives no accent here, even when settings.primaryColor
    // is set; only an absent preview falls back to the stored colour.
    const std::optional<QColor> accent = preview_ ? *preview_ : settings.primaryColor;
    const AppLocale locale = currentAppLocale();
    ThemeState next = state();
    // An invalid primary means nothing has been built yet. The locale counts only through its font
    // family, so switching between languages that share one keeps the themes.
    if (!next.light.colorScheme.primary.isValid() || builtAccent_ != accent ||
        themeFontFamily(builtLocale_) != themeFontFamily(locale)) {
        next.light = buildAppTheme(Brightness::light, accent, dynamic_, locale);
        next.dark = buildAppTheme(Brightness::dark, accent, dynamic_, locale);
        builtAccent_ = accent;
        builtLocale_ = locale;
    }
    next.mode = settings.themeMode;
    next.platformBrightness = platform_.brightness();
    if (next != state())
        setState(std::move(next));
}
