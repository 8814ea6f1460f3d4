#include "core/theme/color_scheme.h"

#include "core/dynamic_colors.h"
#include "core/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>

namespace {

// Material 3's default palettes of a key colour: the key's hue with at least 48 of chroma for the
// primary, a quiet 16 for the secondary, the hue turned by 60° at 24 for the tertiary, and a fixed red
// for errors.
struct Palettes {
    TonalPalette p, s, t, e, n, v;
};

Palettes palettesFor(QRgb key) {
    const Hct hct = Hct::fromArgb(key);
    return Palettes{
        .p = {hct.hue, std::max(48.0, hct.chroma)},
        .s = {hct.hue, 16.0},
        .t = {std::fmod(hct.hue + 60.0, 360.0), 24.0},
        .e = {25.0, 84.0},
        // White keys: no chroma at all (white itself has a trace of CAM16 chroma).
        .n = {0.0, 0.0},
        .v = {0.0, 0.0},
    };
}

} // namespace

QColor primaryKeyColor(const std::optional<QColor> &accent,
                       const std::shared_ptr<const DynamicColors> &dynamic) {
    if (accent && accent->isValid())
        return *accent;
    if (dynamic && dynamic->primary.isValid())
        return dynamic->primary;
    return QColor::fromRgba(fallbackPrimaryColor);
}

ColorScheme seedColorScheme(Brightness brightness, const std::optional<QColor> &accent,
                            const std::shared_ptr<const DynamicColors> &dynamic) {
    const Palettes palettes = palettesFor(primaryKeyColor(accent, dynamic).rgb());
    const bool dark = brightness == Brightness::dark;
    ColorScheme scheme;
    scheme.brightness = brightness;
#define LUMIVEX_ROLE_TONE(name, palette, light, darkTone)                                                    \
    scheme.name = QColor::fromRgb(palettes.palette.tone(dark ? (darkTone) : (light)));
    LUMIVEX_COLOR_ROLES(LUMIVEX_ROLE_TONE)
#undef LUMIVEX_ROLE_TONE
    return scheme;
}
