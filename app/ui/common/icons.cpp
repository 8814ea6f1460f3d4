#include "ui/common/icons.h"

#include <QFontDatabase>
#include <QVariantMap>
#include <vector>

namespace {

constexpr IconFont M = IconFont::material;
constexpr IconFont C = IconFont::community;

// Designed code point (0 for icons known only by name), the font of that code point, a name, and the glyph
// drawn for it: Google's Material Icons glyph of the same meaning, or the community font's own glyph.
const std::vector<IconTableEntry> table = {
    // Home page and its navigation
    {0xE683, M, "quick-options", {M, 0xE429}},     // tune
    {0xE2B8, M, "list-view", {M, 0xE241}},         // format_list_bulleted (mirrors in right-to-left)
    {0xF7C4, M, "grid-view", {M, 0xE9B0}},         // grid_view
    {0xE047, M, "add", {M, 0xE145}},               // add
    {0xE3DC, M, "menu", {M, 0xE5D2}},              // menu
    {0xE57F, M, "settings", {M, 0xE8B8}},          // settings
    {0xF02A1, M, "error-outline", {M, 0xE001}},    // error_outline (restart server offer)
    {0, M, "tab-webcam", {C, 0xF0BDC}},            // video-outline
    {0, M, "tab-webcam-selected", {C, 0xF0567}},   // video
    {0, M, "tab-records", {C, 0xF02EF}},           // image-multiple-outline
    {0, M, "tab-records-selected", {C, 0xF02F9}},  // image-multiple
    {0, M, "tab-devices", {C, 0xF0FB0}},           // devices
    {0, M, "tab-devices-selected", {C, 0xF0FB0}},  // devices
    {0, M, "tab-settings", {C, 0xF08BB}},          // cog-outline
    {0, M, "tab-settings-selected", {C, 0xF0493}}, // cog
    {0, M, "tab-about", {C, 0xF02FD}},             // information-outline
    {0, M, "tab-about-selected", {C, 0xF02FC}},    // information
    // Messages
    {0xF02A0, M, "error", {M, 0xE000}},       // error
    {0xF128, M, "info-outline", {M, 0xE88F}}, // info_outline
    // Shared components
    {0xE108, M, "brightness", {M, 0xE3AB}}, // brightness_6
    {0xE37A, M, "light-mode", {M, 0xE518}}, // light_mode
    {0xE1B0, M, "dark-mode", {M, 0xE51C}},  // dark_mode
    {0xF050E, C, "theme-light-dark", {C, 0xF050E}},
    {0xE16A, M, "close", {M, 0xE5CD}}, // close
    // Devices and pairing
    {0xE158, M, "checkbox-blank", {M, 0xE835}},   // check_box_outline_blank
    {0xEF46, M, "checkbox-checked", {M, 0xE834}}, // check_box
    {0xE514, M, "refresh", {M, 0xE5D5}},          // refresh
    {0xF0A7A, C, "trash-can", {C, 0xF0A7A}},
    {0xE567, M, "search", {M, 0xE8B6}},       // search
    {0xE156, M, "check", {M, 0xE5CA}},        // check
    {0xE21A, M, "edit", {M, 0xE3C9}},         // edit
    {0xE159, M, "check-circle", {M, 0xE86C}}, // check_circle
    {0, M, "filter", {M, 0xE152}},            // filter_list
    {0, M, "expand", {M, 0xE5CF}},            // expand_more
    {0, M, "drag-handle", {M, 0xE25D}},       // drag_handle
    {0, M, "device-android", {M, 0xE324}},    // phone_android
    {0, M, "device-ios", {M, 0xE325}},        // phone_iphone
    {0, M, "device-mac", {M, 0xE320}},        // laptop_mac
    {0, M, "device-windows", {M, 0xE30C}},    // desktop_windows
    {0, M, "device-unknown", {M, 0xE337}},    // devices_other
    {0, M, "device-this", {M, 0xE30A}},       // computer
    {0, M, "permission-view", {M, 0xE8F4}},   // visibility
    {0, M, "permission-photo", {M, 0xE412}},  // photo_camera
    {0, M, "permission-video", {M, 0xE04B}},  // videocam
    {0, M, "permission-switch", {M, 0xEFEB}}, // cameraswitch
    // Onboarding, language, network pages
    {0xF48C, M, "watch-live", {M, 0xE04B}},    // videocam
    {0xF47D, M, "pair-devices", {M, 0xE1B1}},  // devices
    {0xF488, M, "photos-videos", {M, 0xE413}}, // photo_library
    {0xF04F6, M, "translate", {M, 0xE8E2}},    // translate
    {0xE314, M, "log", {M, 0xE896}},           // list
    {0xE33D, M, "info", {M, 0xE88F}},          // info_outline
    {0, M, "back", {M, 0xE5C4}},               // arrow_back (pushed pages' bars)
    // Settings page tiles
    {0, M, "settings-webcam", {M, 0xE04B}},      // videocam
    {0, M, "settings-quality", {M, 0xE024}},     // high_quality
    {0, M, "settings-720p", {M, 0xE052}},        // hd
    {0, M, "settings-mirror", {M, 0xE3E8}},      // flip
    {0, M, "settings-full-screen", {M, 0xE5D0}}, // fullscreen
    {0, M, "settings-previews", {M, 0xE3F4}},    // image
    {0, M, "settings-keep-copies", {M, 0xE161}}, // save
    {0, M, "settings-port", {M, 0xE8BE}},        // settings_ethernet
    {0, M, "settings-hide", {M, 0xE8F5}},        // visibility_off
    {0, M, "settings-block", {M, 0xE14B}},       // block
    {0, M, "settings-accent", {M, 0xE40A}},      // palette
    {0, M, "settings-autostart", {M, 0xE8AC}},   // power_settings_new
    {0, M, "settings-background", {M, 0xE895}},  // launch
    {0, M, "settings-welcome", {M, 0xE8FD}},     // help_outline
    {0, M, "settings-feedback", {M, 0xE87F}},    // feedback
    {0, M, "settings-homepage", {M, 0xE80B}},    // public
    // Live pages
    {0xF0567, C, "video", {C, 0xF0567}},
    {0xF0570, M, "stop", {M, 0xE047}},          // stop
    {0xE163, M, "record", {M, 0xE061}},         // fiber_manual_record
    {0xE4B6, M, "take-photo", {M, 0xE412}},     // photo_camera
    {0xE6A8, M, "camera", {M, 0xE04B}},         // videocam
    {0xE47C, M, "pause", {M, 0xE034}},          // pause
    {0xE4CB, M, "play", {M, 0xE037}},           // play_arrow
    {0xE4CD, M, "play-thumbnail", {M, 0xE037}}, // play_arrow
    {0xE0E1, M, "broken-image", {M, 0xE3AD}},   // broken_image
    {0xF044B, C, "record-rec", {C, 0xF044B}},
    {0xF0208, C, "eye", {C, 0xF0208}},
    {0, M, "live-fullscreen", {M, 0xE5D0}},      // fullscreen
    {0, M, "live-exit-fullscreen", {M, 0xE5D1}}, // fullscreen_exit
    {0, M, "live-mirror", {M, 0xE3E8}},          // flip
    {0, M, "live-switch-webcam", {M, 0xEFEB}},   // cameraswitch
    {0, M, "live-quality", {M, 0xE024}},         // high_quality
    {0, M, "more", {M, 0xE5D4}},                 // more_vert
    {0, M, "save", {M, 0xE161}},                 // save
    {0, M, "share", {M, 0xE80D}},                // share
    {0, M, "delete", {M, 0xE872}},               // delete
    // Records page
    {0, M, "more-horiz", {M, 0xE5D3}},     // more_horiz (grid tiles)
    {0, M, "open", {M, 0xE89E}},           // open_in_new
    {0, M, "circle-outline", {M, 0xE836}}, // radio_button_unchecked (not selected)
};

QVariantMap toQml(const std::optional<IconGlyph> &glyph) {
    if (!glyph)
        return {{QStringLiteral("text"), QString()}, {QStringLiteral("family"), QString()}};
    const char32_t cp = glyph->glyph;
    return {{QStringLiteral("text"), QString::fromUcs4(&cp, 1)},
            {QStringLiteral("family"), iconFontFamily(glyph->font)}};
}

} // namespace

const std::vector<IconTableEntry> &iconTable() {
    return table;
}

std::optional<IconGlyph> iconForCode(char32_t code, IconFont font) {
    for (const IconTableEntry &entry : table)
        if (entry.code == code && entry.mentionFont == font && code != 0)
            return entry.glyph;
    return std::nullopt;
}

std::optional<IconGlyph> iconForName(const QString &name) {
    for (const IconTableEntry &entry : table)
        if (name == QLatin1String(entry.name))
            return entry.glyph;
    return std::nullopt;
}

QString iconFontFamily(IconFont font) {
    return font == IconFont::material ? QStringLiteral("Material Icons")
                                      : QStringLiteral("Material Design Icons");
}

bool loadIconFonts() {
    static const bool loaded = [] {
        bool ok = true;
        for (const char *path : {":/fonts/material-icons.woff", ":/fonts/materialdesignicons-webfont.ttf"})
            ok = QFontDatabase::addApplicationFont(QLatin1String(path)) >= 0 && ok;
        return ok;
    }();
    return loaded;
}

QVariantMap Icons::code(int code) const {
    return toQml(iconForCode(char32_t(code), IconFont::material));
}

QVariantMap Icons::community(int code) const {
    return toQml(iconForCode(char32_t(code), IconFont::community));
}

QVariantMap Icons::named(const QString &name) const {
    return toQml(iconForName(name));
}
