#pragma once

#include "core/theme/color_scheme.h"
#include "i18n/app_locale.h"

#include <QString>
#include <optional>

// One of the app's two themes: its colour scheme, the font family (none: the toolkit's default) and the
// comfortable visual density.
struct AppTheme {
    ColorScheme colorScheme;
    std::optional<QString> fontFamily;
    double horizontalDensity = -1;
    double verticalDensity = -1;

    Brightness brightness() const { return colorScheme.brightness; }
    friend bool operator==(const AppTheme &, const AppTheme &) = default;
};

// Windows picks a font per locale (its default lacks CJK glyphs); elsewhere none.
std::optional<QString> themeFontFamily(AppLocale locale);

AppTheme buildAppTheme(Brightness brightness, const std::optional<QColor> &accent,
                       const std::shared_ptr<const DynamicColors> &dynamic, AppLocale locale);
