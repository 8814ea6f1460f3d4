/*
 * Reads the settings from the persistence service into one SettingsState and then changes them one
 * at a time. The constructor hands the loaded state to the base notifier; after that a setter
 * writes its value to the service and passes the same value to publish, which copies the current
 * state with that one field changed. Where a value has to be corrected or converted, this happens
 * before the write, so store and state agree. Except for changeLocale the setters do not suspend,
 * so both steps are done by the time the call returns its task.
 */
#include "core/settings_notifier.h"

#include "core/app_container.h"
#include "core/persistence_service.h"

// The base class is initialised before persistence_, which is why loadSettings is static and gets
// the parameter instead of using the member. If a read throws, no notifier comes into being.
SettingsNotifier::SettingsNotifier(PersistenceService &persistence, QObject *parent)
    : StateNotifier(loadSettings(persistence), parent), persistence_(persistence) {}

// The notifier keeps a reference to the container's service, so that service has to outlive it.
std::unique_ptr<SettingsNotifier> SettingsNotifier::create(AppContainer &container) {
    return std::make_unique<SettingsNotifier>(container.persistence());
}

// The initialisers must follow the declaration order of SettingsState. A field left out here would
// compile and silently keep its default instead of the stored value.
SettingsState SettingsNotifier::loadSettings(const PersistenceService &p) {
    return SettingsState{
        .deviceName = p.readDeviceName(),
        .port = p.readPort(),
        .multicastScan = p.readMulticastScan(),
        .mdnsScan = p.readMdnsScan(),
        .multicastGroup = p.readMulticastGroup(),
        .multicastPort = p.readMulticastPort(),
        .fullNetScan = p.readFullNetScan(),
        .scanIpRange = p.readScanIpRange(),
        .themeMode = p.readThemeMode(),
        .primaryColor = p.readPrimaryColor(),
        .locale = p.readLocale(),
        .autostart = p.readAutostart(),
        .closeToTray = p.readCloseToTray(),
        .filePreviews = p.readFilePreviews(),
        .gridView = p.readGridView(),
        .defaultWebcamId = p.readDefaultWebcamId(),
        .highQuality = p.readHighQuality(),
        .limitPreviewTo720p = p.readLimitPreviewTo720p(),
        .frameRate = p.readFrameRate(),
        .previewCodec = p.readPreviewCodec(),
        .fullScreen = p.readFullScreen(),
        .keepLocalCopies = p.readKeepLocalCopies(),
        .previewMirror = p.readPreviewMirror(),
        .blockUnpaired = p.readBlockUnpaired(),
        .hideUnpaired = p.readHideUnpaired(),
        .hideDeviceTypes = p.readHideDeviceTypes(),
    };
}

QCoro::Task<> SettingsNotifier::setDeviceName(QString name) {
    persistence_.storeDeviceName(name);
    publish({.deviceName = name});
    // Without a co_return this body would not be a coroutine. As one, it delivers an exception
    // from the write through the returned task and not straight out of the call.
    co_return;
}

QCoro::Task<> SettingsNotifier::setPort(int port) {
    // The correction comes before both uses of the port: 70000 is stored and published as 41291.
    if (!PersistenceService::isValidPort(port))
        port = SettingsState::defaultPort;
    persistence_.storePort(port);
    publish({.port = port});
    co_return;
}

QCoro::Task<> SettingsNotifier::setMulticastScan(bool value) {
    persistence_.storeMulticastScan(value);
    publish({.multicastScan = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setMdnsScan(bool value) {
    persistence_.storeMdnsScan(value);
    publish({.mdnsScan = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setMulticastGroup(QString group) {
    persistence_.storeMulticastGroup(group);
    publish({.multicastGroup = group});
    co_return;
}

QCoro::Task<> SettingsNotifier::setMulticastPort(std::optional<int> port) {
    // The first test guards the dereference, since none is a valid argument. A port of 0 is reset
    // to none, and none is then stored.
    if (port && !PersistenceService::isValidPort(*port))
        port.reset();
    persistence_.storeMulticastPort(port);
    // A nullable setting needs the wrapper because "leave it as it is" and "set it to none" are
    // different changes, and a bare empty optional could express just one of them.
    publish({.multicastPort = NullableChange<int>::to(port)});
    co_return;
}

QCoro::Task<> SettingsNotifier::setFullNetScan(bool value) {
    persistence_.storeFullNetScan(value);
    publish({.fullNetScan = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setScanIpRange(std::optional<QString> range) {
    persistence_.storeScanIpRange(range);
    publish({.scanIpRange = NullableChange<QString>::to(range)});
    co_return;
}

QCoro::Task<> SettingsNotifier::setThemeMode(ThemeMode mode) {
    persistence_.storeThemeMode(mode);
    publish({.themeMode = mode});
    co_return;
}

// A QColor may be held as HSV or with 16 bits a channel, and QColor compares such forms as
// different even when they look alike. Going through rgba() leaves 8 bits for each channel and
// keeps the alpha. None skips the conversion.
QCoro::Task<> SettingsNotifier::setPrimaryColor(std::optional<QColor> color) {
    // The colour is kept as the 32-bit value it is stored as, so the state equals what a restart reads.
    if (color)
        color = QColor::fromRgba(color->rgba());
    persistence_.storePrimaryColor(color);
    publish({.primaryColor = NullableChange<QColor>::to(color)});
    co_return;
}

// This setter really waits for its write, so other setters can publish meanwhile. If the write
// fails, the exception leaves at the co_await and publish is not reached.
QCoro::Task<> SettingsNotifier::changeLocale(std::optional<AppLocale> locale) {
    co_await persistence_.persistLocale(locale);
    publish({.locale = NullableChange<AppLocale>::to(locale)});
}

// Records the choice; applying it is a separate step, which postLaunch schedules on desktop.
QCoro::Task<> SettingsNotifier::setAutostartSetting(bool value) {
    persistence_.storeAutostart(value);
    publish({.autostart = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setCloseToTray(bool value) {
    persistence_.storeCloseToTray(value);
    publish({.closeToTray = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setFilePreviews(bool value) {
    persistence_.storeFilePreviews(value);
    publish({.filePreviews = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setGridView(bool value) {
    persistence_.storeGridView(value);
    publish({.gridView = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setDefaultWebcamId(std::optional<QString> id) {
    persistence_.storeDefaultWebcamId(id);
    publish({.defaultWebcamId = NullableChange<QString>::to(id)});
    co_return;
}

QCoro::Task<> SettingsNotifier::setHighQuality(bool value) {
    persistence_.storeHighQuality(value);
    publish({.highQuality = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setLimitPreviewTo720p(bool value) {
    persistence_.storeLimitPreviewTo720p(value);
    publish({.limitPreviewTo720p = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setFullScreen(bool value) {
    persistence_.storeFullScreen(value);
    publish({.fullScreen = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setKeepLocalCopies(bool value) {
    persistence_.storeKeepLocalCopies(value);
    publish({.keepLocalCopies = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setPreviewMirror(bool value) {
    persistence_.storePreviewMirror(value);
    publish({.previewMirror = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setBlockUnpaired(bool value) {
    persistence_.storeBlockUnpaired(value);
    publish({.blockUnpaired = value});
    co_return;
}

QCoro::Task<> SettingsNotifier::setHideUnpaired(bool value) {
    persistence_.storeHideUnpaired(value);
    publish({.hideUnpaired = value});
    co_return;
}

// The list replaces the earlier selection as a whole. Types with the indexes 0 and 2 give 1 | 4 =
// 5; duplicates and order make no difference, and an empty list gives 0, which hides nothing. The
// 1 is widened before the shift because an int would not hold the bits from index 31 up.
QCoro::Task<> SettingsNotifier::setHideDeviceTypes(QList<DeviceType> types) {
    qint64 bits = 0;
    for (DeviceType type : types)
        bits |= qint64(1) << enumIndex(type);
    persistence_.storeHideDeviceTypes(bits);
    publish({.hideDeviceTypes = bits});
    co_return;
}
