#include "core/settings_state.h"

#include <limits>

namespace {

// The map form carries a colour as its 32-bit ARGB integer, the way the preference store does.
std::optional<qint64> colorArgb(const std::optional<QColor> &color) {
    if (!color)
        return std::nullopt;
    return qint64(quint32(color->rgba()));
}

QString colorText(const std::optional<QColor> &color) {
    if (!color)
        return QStringLiteral("null");
    return QStringLiteral("Color(0x%1)").arg(quint32(color->rgba()), 8, 16, QLatin1Char('0'));
}

int intField(const ModelReader &reader, const char *key, qint64 value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        reader.fail(key, QStringLiteral("out of range"));
    return int(value);
}

} // namespace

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

Json SettingsState::toJson() const {
    return ModelWriter()
        .add("deviceName", deviceName)
        .add("port", port)
        .add("multicastScan", multicastScan)
        .add("mdnsScan", mdnsScan)
        .add("multicastGroup", multicastGroup)
        .add("multicastPort", multicastPort)
        .add("fullNetScan", fullNetScan)
        .add("scanIpRange", scanIpRange)
        .add("themeMode", themeMode)
        .add("primaryColor", colorArgb(primaryColor))
        .add("locale", locale)
        .add("autostart", autostart)
        .add("closeToTray", closeToTray)
        .add("filePreviews", filePreviews)
        .add("gridView", gridView)
        .add("defaultWebcamId", defaultWebcamId)
        .add("highQuality", highQuality)
        .add("limitPreviewTo720p", limitPreviewTo720p)
        .add("frameRate", frameRate)
        .add("previewCodec", previewCodec)
        .add("fullScreen", fullScreen)
        .add("keepLocalCopies", keepLocalCopies)
        .add("previewMirror", previewMirror)
        .add("blockUnpaired", blockUnpaired)
        .add("hideUnpaired", hideUnpaired)
        .add("hideDeviceTypes", hideDeviceTypes)
        .take();
}

SettingsState SettingsState::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    std::optional<int> multicastPort;
    if (const auto value = r.nullableInt("multicastPort"))
        multicastPort = intField(r, "multicastPort", *value);
    std::optional<QColor> primaryColor;
    if (const auto argb = r.nullableInt("primaryColor"))
        primaryColor = QColor::fromRgba(QRgb(quint32(*argb)));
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

QString SettingsState::toText() const {
    return TextForm(className)
        .add("deviceName", deviceName)
        .add("port", port)
        .add("multicastScan", multicastScan)
        .add("mdnsScan", mdnsScan)
        .add("multicastGroup", multicastGroup)
        .add("multicastPort", multicastPort)
        .add("fullNetScan", fullNetScan)
        .add("scanIpRange", scanIpRange)
        .add("themeMode", themeMode)
        .addRaw("primaryColor", colorText(primaryColor))
        .add("locale", locale)
        .add("autostart", autostart)
        .add("closeToTray", closeToTray)
        .add("filePreviews", filePreviews)
        .add("gridView", gridView)
        .add("defaultWebcamId", defaultWebcamId)
        .add("highQuality", highQuality)
        .add("limitPreviewTo720p", limitPreviewTo720p)
        .add("frameRate", frameRate)
        .add("previewCodec", previewCodec)
        .add("fullScreen", fullScreen)
        .add("keepLocalCopies", keepLocalCopies)
        .add("previewMirror", previewMirror)
        .add("blockUnpaired", blockUnpaired)
        .add("hideUnpaired", hideUnpaired)
        .add("hideDeviceTypes", hideDeviceTypes)
        .str();
}

size_t SettingsState::hash(size_t seed) const {
    // Equal colours have equal 64-bit components, so those stand in for the colour.
    const std::optional<quint64> color =
        primaryColor ? std::optional<quint64>(quint64(primaryColor->rgba64())) : std::nullopt;
    return HashBuilder(seed)
        .add(deviceName)
        .add(port)
        .add(multicastScan)
        .add(mdnsScan)
        .add(multicastGroup)
        .add(multicastPort)
        .add(fullNetScan)
        .add(scanIpRange)
        .add(themeMode)
        .add(color)
        .add(locale)
        .add(autostart)
        .add(closeToTray)
        .add(filePreviews)
        .add(gridView)
        .add(defaultWebcamId)
        .add(highQuality)
        .add(limitPreviewTo720p)
        .add(frameRate)
        .add(previewCodec)
        .add(fullScreen)
        .add(keepLocalCopies)
        .add(previewMirror)
        .add(blockUnpaired)
        .add(hideUnpaired)
        .add(hideDeviceTypes)
        .result();
}
