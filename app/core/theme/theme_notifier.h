#pragma once

#include "core/notifier.h"
#include "core/theme/app_theme.h"
#include "core/theme_mode.h"

#include <memory>

class AppContainer;
class PlatformBrightness;
class SettingsNotifier;

// Both themes and which of them is in effect.
struct ThemeState {
    AppTheme light;
    AppTheme dark;
    ThemeMode mode = ThemeMode::system;
    Brightness platformBrightness = Brightness::light;

    Brightness brightness() const {
        switch (mode) {
        case ThemeMode::light:
            return Brightness::light;
        case ThemeMode::dark:
            return Brightness::dark;
        case ThemeMode::system:
            break;
        }
        return platformBrightness;
    }
    const AppTheme &current() const { return brightness() == Brightness::dark ? dark : light; }
    friend bool operator==(const ThemeState &, const ThemeState &) = default;
};

// Builds the light and the dark theme from the accent colour and the platform's colours, and follows the
// theme mode and the platform's brightness. Publishes only real changes.
class ThemeNotifier : public StateNotifier<ThemeState> {
    Q_OBJECT
public:
    ThemeNotifier(SettingsNotifier &settings, PlatformBrightness &platform,
                  std::shared_ptr<const DynamicColors> dynamic, QObject *parent = nullptr);
    static std::unique_ptr<ThemeNotifier> create(AppContainer &container);

    // An accent colour shown before it is stored, while the user picks one (an empty inner value shows
    // the dynamic colour); nullopt follows the stored colour again.
    void setAccentPreview(std::optional<std::optional<QColor>> accent);
    const std::optional<std::optional<QColor>> &accentPreview() const { return preview_; }

private:
    void update();

    SettingsNotifier &settings_;
    PlatformBrightness &platform_;
    std::shared_ptr<const DynamicColors> dynamic_;
    // What the two themes were built from; building them takes a few milliseconds.
    std::optional<QColor> builtAccent_;
    std::optional<std::optional<QColor>> preview_;
    AppLocale builtLocale_ = AppLocale::en;
};
