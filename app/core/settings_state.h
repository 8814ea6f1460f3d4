/*
 * Defines the settings as a plain value that can be copied, compared, hashed and turned into JSON
 * or text, together with the companion type that describes a partial change. A change goes through
 * copyWith, which returns a new state. The fields are listed by hand in several places: a new
 * setting belongs in the struct, in fields(), in SettingsStateCopyWith and in the bodies of
 * copyWith and fromJson, while the defaulted comparison picks it up by itself.
 */
#pragma once

#include "core/model/copy_with.h"
#include "core/model/webcam_frame_rate.h"
#include "core/model/webcam_preview_codec.h"
#include "core/model_mapping.h"
#include "core/theme_mode.h"
#include "i18n/app_locale.h"

#include <QColor>
#include <QString>
#include <optional>

// Declared ahead because SettingsState names it as Changes before its definition; a reference
// parameter needs no more than this.
struct SettingsStateCopyWith;

// The user's settings as one value; the defaults are what an empty preference store reads as.
struct SettingsState {
    static constexpr const char *className = "SettingsState";
    // Serves both as the initial port and as the one SettingsNotifier::setPort falls back to.
    static constexpr int defaultPort = 41291;

    QString deviceName = QStringLiteral("My Device");
    int port = defaultPort;
    bool multicastScan = true;
    bool mdnsScan = true;
    QString multicastGroup = QStringLiteral("224.0.0.192");
    // SettingsNotifier::setMulticastPort lets through a port from 1 to 65535 or none.
    std::optional<int> multicastPort;
    bool fullNetScan = true;
    std::optional<QString> scanIpRange;
    ThemeMode themeMode = ThemeMode::system;
    // Always a 32-bit ARGB colour, as it is stored.
    std::optional<QColor> primaryColor;
    // None follows the device locale.
    std::optional<AppLocale> locale;
    bool autostart = false;
    bool closeToTray = true;
    bool filePreviews = true;
    bool gridView = true;
    // None is the system's default camera.
    std::optional<QString> defaultWebcamId;
    bool highQuality = false;
    bool limitPreviewTo720p = true;
    WebcamFrameRate frameRate = WebcamFrameRate::auto_;
    WebcamPreviewCodec previewCodec = WebcamPreviewCodec::h264;
    bool fullScreen = false;
    bool keepLocalCopies = false;
    bool previewMirror = true;
    bool blockUnpaired = false;
    bool hideUnpaired = false;
    // Bit (1 << index) per hidden DeviceType.
    qint64 hideDeviceTypes = 0;

    using Changes = SettingsStateCopyWith;
    SettingsState copyWith(const Changes &changes) const;

    // Calls the visitor once for each setting, with its name and value, in declaration order, so
    // generic code can walk the struct without knowing it. The names double as the JSON keys that
    // fromJson asks for; renaming one here alone would break reading.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("deviceName", deviceName);
        visit("port", port);
        visit("multicastScan", multicastScan);
        visit("mdnsScan", mdnsScan);
        visit("multicastGroup", multicastGroup);
        visit("multicastPort", multicastPort);
        visit("fullNetScan", fullNetScan);
        visit("scanIpRange", scanIpRange);
        visit("themeMode", themeMode);
        visit("primaryColor", primaryColor);
        visit("locale", locale);
        visit("autostart", autostart);
        visit("closeToTray", closeToTray);
        visit("filePreviews", filePreviews);
        visit("gridView", gridView);
        visit("defaultWebcamId", defaultWebcamId);
        visit("highQuality", highQuality);
        visit("limitPreviewTo720p", limitPreviewTo720p);
        visit("frameRate", frameRate);
        visit("previewCodec", previewCodec);
        visit("fullScreen", fullScreen);
        visit("keepLocalCopies", keepLocalCopies);
        visit("previewMirror", previewMirror);
        visit("blockUnpaired", blockUnpaired);
        visit("hideUnpaired", hideUnpaired);
        visit("hideDeviceTypes", hideDeviceTypes);
    }

    Json toJson() const { return writeModel(*this); }
    static SettingsState fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    // Compares member by member, so two states are equal only when all settings are.
    friend bool operator==(const SettingsState &, const SettingsState &) = default;
};

// The fields a copy-with changes; every one left out keeps its value. The optional settings take
// `clear` to become none: state.copyWith({.port = 8080, .scanIpRange = clear}).
struct SettingsStateCopyWith {
    // The empty initialisers let a caller name just the fields it changes. An empty optional means
    // unchanged, whereas an optional holding an empty string is a change to that string.
    std::optional<QString> deviceName{};
    std::optional<int> port{};
    std::optional<bool> multicastScan{};
    std::optional<bool> mdnsScan{};
    std::optional<QString> multicastGroup{};
    // The current value may itself be none, so three outcomes are needed: keep, set and clear.
    NullableChange<int> multicastPort{};
    std::optional<bool> fullNetScan{};
    NullableChange<QString> scanIpRange{};
    std::optional<ThemeMode> themeMode{};
    NullableChange<QColor> primaryColor{};
    NullableChange<AppLocale> locale{};
    std::optional<bool> autostart{};
    std::optional<bool> closeToTray{};
    std::optional<bool> filePreviews{};
    std::optional<bool> gridView{};
    NullableChange<QString> defaultWebcamId{};
    std::optional<bool> highQuality{};
    std::optional<bool> limitPreviewTo720p{};
    std::optional<WebcamFrameRate> frameRate{};
    std::optional<WebcamPreviewCodec> previewCodec{};
    std::optional<bool> fullScreen{};
    std::optional<bool> keepLocalCopies{};
    std::optional<bool> previewMirror{};
    std::optional<bool> blockUnpaired{};
    std::optional<bool> hideUnpaired{};
    // Replaces the whole mask and does not merge bits: going from 5 to 2 leaves just the type with
    // index 1 hidden.
    std::optional<qint64> hideDeviceTypes{};
};

// Found by argument-dependent lookup, this lets a state be a key in QHash or an element of QSet.
inline size_t qHash(const SettingsState &value, size_t seed = 0) {
    return value.hash(seed);
}
