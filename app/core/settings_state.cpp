/*
 * Produces new settings values, either from an existing one plus a set of changes or from JSON.
 * copyWith builds a whole new state and leaves the old one alone. fromJson reads the fields by key
 * through one ModelReader, and the keys have to equal the names that fields() passes to its
 * visitor, or the output of toJson could not be read back.
 */
#include "core/settings_state.h"

#include <limits>

namespace {

// JSON integers arrive with 64 bits. The range is tested before the cast because the cast alone
// would wrap: 4294967297 would turn into 1.
int intField(const ModelReader &reader, const char *key, qint64 value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        reader.fail(key, QStringLiteral("out of range"));
    return int(value);
}

} // namespace

// Plain fields use value_or, where an empty optional keeps the current value; nullable ones use
// applyTo, as their change may also be to none. With {.port = 8080} the port becomes 8080 and the
// rest is carried over. A new setting must be added here too, or each copy would put it back to
// its default.
SettingsState SettingsState::copyWith(const Changes &c) const {
    return SettingsState{
        .deviceName = c.deviceName.value_or(deviceName),
        .port = c.port.value_or(port),
        .multicastScan = c.multicastScan.value_or(multicastScan),
        .mdnsScan = c.mdnsScan.value_or(mdnsScan),
        .multicastGroup = c.multicastGroup.value_or(multicastGroup),
        .multicastPort = c.multicastPort.applyTo(multicastPort),
        .fullNetScan = c.fullNetScan.value_or(fullNetScan),
        .scanIpRange = c.scanIpRange.applyTo(scanIpRange),
        .themeMode = c.themeMode.value_or(themeMode),
        .primaryColor = c.primaryColor.applyTo(primaryColor),
        .locale = c.locale.applyTo(locale),
        .autostart = c.autostart.value_or(autostart),
        .closeToTray = c.closeToTray.value_or(closeToTray),
        .filePreviews = c.filePreviews.value_or(filePreviews),
        .gridView = c.gridView.value_or(gridView),
        .defaultWebcamId = c.defaultWebcamId.applyTo(defaultWebcamId),
        .highQuality = c.highQuality.value_or(highQuality),
        .limitPreviewTo720p = c.limitPreviewTo720p.value_or(limitPreviewTo720p),
        .frameRate = c.frameRate.value_or(frameRate),
        .previewCodec = c.previewCodec.value_or(previewCodec),
        .fullScreen = c.fullScreen.value_or(fullScreen),
        .keepLocalCopies = c.keepLocalCopies.value_or(keepLocalCopies),
        .previewMirror = c.previewMirror.value_or(previewMirror),
        .blockUnpaired = c.blockUnpaired.value_or(blockUnpaired),
        .hideUnpaired = c.hideUnpaired.value_or(hideUnpaired),
        .hideDeviceTypes = c.hideDeviceTypes.value_or(hideDeviceTypes),
    };
}

SettingsState SettingsState::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    std::optional<int> multicastPort;
    // This tests whether a value is present, not whether it is zero, so a 0 is taken over as 0.
    if (const auto value = r.nullableInt("multicastPort"))
        multicastPort = intField(r, "multicastPort", *value);
    std::optional<QColor> primaryColor;
    // The cast keeps the low 32 bits, so -1 and 4294967295 both give 0xFFFFFFFF, opaque white.
    // fromRgba is used because it keeps the alpha byte.
    if (const auto argb = r.nullableInt("primaryColor"))
        primaryColor = QColor::fromRgba(QRgb(quint32(*argb)));
    // Braced initialisers are evaluated in order, so these keys are read in declaration order,
    // after the two nullable ones above.
    return SettingsState{
        .deviceName = r.requiredString("deviceName"),
        .port = intField(r, "port", r.requiredInt("port")),
        .multicastScan = r.requiredBool("multicastScan"),
        .mdnsScan = r.requiredBool("mdnsScan"),
        .multicastGroup = r.requiredString("multicastGroup"),
        .multicastPort = multicastPort,
        .fullNetScan = r.requiredBool("fullNetScan"),
        .scanIpRange = r.nullableString("scanIpRange"),
        .themeMode = r.requiredEnum<ThemeMode>("themeMode"),
        .primaryColor = primaryColor,
        .locale = r.nullableEnum<AppLocale>("locale"),
        .autostart = r.requiredBool("autostart"),
        .closeToTray = r.requiredBool("closeToTray"),
        .filePreviews = r.requiredBool("filePreviews"),
        .gridView = r.requiredBool("gridView"),
        .defaultWebcamId = r.nullableString("defaultWebcamId"),
        .highQuality = r.requiredBool("highQuality"),
        .limitPreviewTo720p = r.requiredBool("limitPreviewTo720p"),
        .frameRate = r.requiredEnum<WebcamFrameRate>("frameRate"),
        .previewCodec = r.requiredEnum<WebcamPreviewCodec>("previewCodec"),
        .fullScreen = r.requiredBool("fullScreen"),
        .keepLocalCopies = r.requiredBool("keepLocalCopies"),
        .previewMirror = r.requiredBool("previewMirror"),
        .blockUnpaired = r.requiredBool("blockUnpaired"),
        .hideUnpaired = r.requiredBool("hideUnpaired"),
        .hideDeviceTypes = r.requiredInt("hideDeviceTypes"),
    };
}
