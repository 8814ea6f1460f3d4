#pragma once

#include <QColor>
#include <memory>
#include <optional>

struct DynamicColors;

enum class Brightness { light, dark };

// The colour roles of a Material 3 scheme and their tones in the light and the dark scheme: palette,
// light tone, dark tone. Palettes: p primary, s secondary, t tertiary, e error, n neutral, v neutral
// variant.
#define LUMIVEX_COLOR_ROLES(X)                                                                               \
    X(primary, p, 40, 80)                                                                                    \
    X(onPrimary, p, 100, 20)                                                                                 \
    X(primaryContainer, p, 90, 30)                                                                           \
    X(onPrimaryContainer, p, 10, 90)                                                                         \
    X(inversePrimary, p, 80, 40)                                                                             \
    X(surfaceTint, p, 40, 80)                                                                                \
    X(secondary, s, 40, 80)                                                                                  \
    X(onSecondary, s, 100, 20)                                                                               \
    X(secondaryContainer, s, 90, 30)                                                                         \
    X(onSecondaryContainer, s, 10, 90)                                                                       \
    X(tertiary, t, 40, 80)                                                                                   \
    X(onTertiary, t, 100, 20)                                                                                \
    X(tertiaryContainer, t, 90, 30)                                                                          \
    X(onTertiaryContainer, t, 10, 90)                                                                        \
    X(error, e, 40, 80)                                                                                      \
    X(onError, e, 100, 20)                                                                                   \
    X(errorContainer, e, 90, 30)                                                                             \
    X(onErrorContainer, e, 10, 90)                                                                           \
    X(background, n, 98, 6)                                                                                  \
    X(onBackground, n, 10, 90)                                                                               \
    X(surface, n, 98, 6)                                                                                     \
    X(onSurface, n, 10, 90)                                                                                  \
    X(surfaceDim, n, 87, 6)                                                                                  \
    X(surfaceBright, n, 98, 24)                                                                              \
    X(surfaceContainerLowest, n, 100, 4)                                                                     \
    X(surfaceContainerLow, n, 96, 10)                                                                        \
    X(surfaceContainer, n, 94, 12)                                                                           \
    X(surfaceContainerHigh, n, 92, 17)                                                                       \
    X(surfaceContainerHighest, n, 90, 22)                                                                    \
    X(inverseSurface, n, 20, 90)                                                                             \
    X(onInverseSurface, n, 95, 20)                                                                           \
    X(shadow, n, 0, 0)                                                                                       \
    X(scrim, n, 0, 0)                                                                                        \
    X(surfaceVariant, v, 90, 30)                                                                             \
    X(onSurfaceVariant, v, 30, 80)                                                                           \
    X(outline, v, 50, 60)                                                                                    \
    X(outlineVariant, v, 80, 30)

// A Material 3 colour scheme: one colour per role.
struct ColorScheme {
    Brightness brightness = Brightness::light;
#define LUMIVEX_ROLE_FIELD(name, palette, light, dark) QColor name;
    LUMIVEX_COLOR_ROLES(LUMIVEX_ROLE_FIELD)
#undef LUMIVEX_ROLE_FIELD

    friend bool operator==(const ColorScheme &, const ColorScheme &) = default;
};

// Without an accent colour or the platform's colours, the primary key colour (opaque blue grey).
inline constexpr QRgb fallbackPrimaryColor = 0xFF546E7A;

// The key colour of the primary palette: the accent colour when set, else the primary of the platform's
// light scheme, else the fallback.
QColor primaryKeyColor(const std::optional<QColor> &accent,
                       const std::shared_ptr<const DynamicColors> &dynamic);

// The scheme of that brightness from the primary key colour. Secondary and tertiary derive from the
// primary key as Material 3 derives them; neutral and neutral-variant keys are white, so surfaces,
// backgrounds and outlines are pure greys.
ColorScheme seedColorScheme(Brightness brightness, const std::optional<QColor> &accent,
                            const std::shared_ptr<const DynamicColors> &dynamic);
