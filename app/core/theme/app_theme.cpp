/*
 * Assembles a theme from the seeded colour scheme and a font family chosen by platform and locale;
 * the densities keep their defaults.
 */
#include "core/theme/app_theme.h"

#include "core/platform.h"

std::optional<QString> themeFontFamily(AppLocale locale) {
    if (currentPlatform() != Platform::Windows)
        return std::nullopt;
    switch (locale) {
    case AppLocale::ja:
        return QStringLiteral("Yu Gothic UI");
    case AppLocale::ko:
        return QStringLiteral("Malgun Gothic");
    case AppLocale::zhHans:
        return QStringLiteral("Microsoft YaHei UI");
    case AppLocale::zhHant:
        return QStringLiteral("Microsoft JhengHei UI");
    // Every locale not named above shares this font, so a new locale whose script it lacks needs
    // its own case.
    default:
        return QStringLiteral("Segoe UI Variable Display");
    }
}

AppTheme buildAppTheme(Brightness brightness, const std::optional<QColor> &accent,
                       const std::shared_ptr<const DynamicColors> &dynamic, AppLocale locale) {
    AppTheme theme;
    // The scheme carries the brightness, which the theme reads back from it.
    theme.colorScheme = seedColorScheme(brightness, accent, dynamic);
    theme.fontFamily = themeFontFamily(locale);
    return theme;
}
