/*
 * Keeps the user's settings, the device's identity, the paired devices and per-peer viewer choices
 * as entries of one key-value store, reached through the shared preferences_. Getters read the
 * store again on each call and turn a missing or unusable entry into a default or into nothing;
 * setters write one entry, or remove it where absence has a meaning. The start-up methods seed a
 * new store or convert an old one, and run before values they overwrite are set by the user.
 * Paired devices pass through JSON texts, which loadFavoriteDevices decodes entry by entry.
 */
#include "core/persistence_service.h"

#include "core/logging.h"

#include "core/settings_state.h"

namespace {

namespace keys {
// These strings are the names of entries in stores that already exist, so a changed string makes
// the saved value unreachable and the getter falls back to its default. The constant's own name
// can change freely.
const QString alias = QStringLiteral("alias");
const QString port = QStringLiteral("port");
const QString multicastScan = QStringLiteral("multicast_scan");
const QString mdnsScan = QStringLiteral("mdns_scan");
const QString multicastGroup = QStringLiteral("multicast_group");
const QString multicastPort = QStringLiteral("multicast_port");
const QString fullNetScan = QStringLiteral("full_net_scan");
const QString scanIpRange = QStringLiteral("scan_ip_range");
const QString themeMode = QStringLiteral("theme_mode");
const QString primaryColor = QStringLiteral("primary_color");
const QString locale = QStringLiteral("locale");
const QString autostart = QStringLiteral("autostart");
const QString closeToTray = QStringLiteral("close_to_tray");
const QString filePreviews = QStringLiteral("file_previews");
const QString gridView = QStringLiteral("grid_view");
const QString defaultWebcamId = QStringLiteral("webcam_default_device_id");
const QString highQuality = QStringLiteral("webcam_high_quality");
const QString limitPreviewTo720p = QStringLiteral("webcam_limit_preview_to_720p");
const QString frameRate = QStringLiteral("webcam_frame_rate");
const QString previewCodec = QStringLiteral("webcam_preview_codec");
const QString fullScreen = QStringLiteral("webcam_full_screen");
const QString keepLocalCopies = QStringLiteral("keep_local_copies");
const QString previewMirror = QStringLiteral("webcam_preview_mirror");
const QString blockUnpaired = QStringLiteral("block_unpaired");
const QString hideUnpaired = QStringLiteral("hide_unpaired");
const QString hideDeviceTypes = QStringLiteral("hide_device_types");

// The entries from here on are not read through the defaults of SettingsState; their getters give
// nothing, false or an empty list when the key is missing.
const QString version = QStringLiteral("version");
const QString welcomeCompleted = QStringLiteral("welcome_completed");
const QString identityKey = QStringLiteral("key");
const QString identityCert = QStringLiteral("cert");
const QString identityFingerprint = QStringLiteral("fingerprint");
const QString devices = QStringLiteral("devices");
const QString windowDimensions = QStringLiteral("window_dimensions");
// Both prefixes end in an underscore and get a 40-character fingerprint appended, so a per-peer
// key cannot equal the general "webcam_preview_mirror" or "webcam_high_quality".
const QString peerPreviewMirrorPrefix = QStringLiteral("webcam_preview_mirror_");
const QString peerHighQualityPrefix = QStringLiteral("webcam_high_quality_");
} // namespace keys

// What an empty store reads as.
const SettingsState &defaults() {
    // Built on the first call and shared afterwards. A default changed in SettingsState therefore
    // also reaches existing installs, as long as they have no entry for that setting.
    static const SettingsState state;
    return state;
}

// A character-by-character check: a regular expression's "$" would also accept a trailing newline.
bool isFingerprint(const QString &text) {
    // With the length fixed at 40, an empty text or one with a trailing newline (41) is refused
    // before the loop runs.
    if (text.size() != 40)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Lower case only: "3f" passes, "3F" does not. Accepting both would give one peer two
        // different preference keys.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace

// Takes over its arguments by move. A null store is refused here, so the other methods dereference
// preferences_ without a check.
PersistenceService::PersistenceService(std::shared_ptr<PreferenceStore> preferences, QString recordsDirectory,
                                       QString captureTempDirectory)
    : preferences_(std::move(preferences)), recordsDirectory_(std::move(recordsDirectory)),
      captureTempDirectory_(std::move(captureTempDirectory)) {
    // Tests the member, not the parameter: the initialiser list has moved from the parameter,
    // which is null by now in any case.
    if (!preferences_)
        throw StateError(QStringLiteral("PersistenceService needs an opened preference store"));
}

// The fallback replaces only a missing value; a stored false is returned as false even when the
// fallback is true.
bool PersistenceService::readBool(const QString &key, bool fallback) const {
    return preferences_->getBool(key).value_or(fallback);
}

// Enums are kept by name, so reordering the enumerators leaves saved choices intact, while
// renaming one makes its saved name unknown. An unknown name, including one in different case,
// gives the fallback just as a missing entry does.
template <MappedEnum E> E PersistenceService::readEnum(const QString &key, E fallback) const {
    const auto name = preferences_->getString(key);
    if (!name)
        return fallback;
    return enumFromName<E>(*name).value_or(fallback);
}

// Nothing is represented by the absence of the key, which is what the matching getter reports as
// nothing. An empty string is still a value and is written, not removed.
void PersistenceService::storeOptionalString(const QString &key, const std::optional<QString> &value) {
    if (value)
        preferences_->setString(key, *value);
    else
        preferences_->remove(key);
}

// ---- Settings -------------------------------------------------------------------------------------------

QString PersistenceService::readDeviceName() const {
    return preferences_->getString(keys::alias).value_or(defaults().deviceName);
}

int PersistenceService::readPort() const {
    const auto port = preferences_->getInt(keys::port);
    // A stored number that isValidPort refuses is treated like a missing one. The entry itself
    // stays in the store unchanged.
    return port && isValidPort(*port) ? int(*port) : defaults().port;
}

bool PersistenceService::readMulticastScan() const {
    return readBool(keys::multicastScan, defaults().multicastScan);
}

bool PersistenceService::readMdnsScan() const {
    return readBool(keys::mdnsScan, defaults().mdnsScan);
}

QString PersistenceService::readMulticastGroup() const {
    return preferences_->getString(keys::multicastGroup).value_or(defaults().multicastGroup);
}

// Unlike readPort, this puts no default in place of a missing or invalid number: the caller gets
// nothing and decides which port applies.
std::optional<int> PersistenceService::readMulticastPort() const {
    const auto port = preferences_->getInt(keys::multicastPort);
    if (!port || !isValidPort(*port))
        return std::nullopt;
    return int(*port);
}

bool PersistenceService::readFullNetScan() const {
    return readBool(keys::fullNetScan, defaults().fullNetScan);
}

std::optional<QString> PersistenceService::readScanIpRange() const {
    return preferences_->getString(keys::scanIpRange);
}

ThemeMode PersistenceService::readThemeMode() const {
    return readEnum(keys::themeMode, defaults().themeMode);
}

std::optional<QColor> PersistenceService::readPrimaryColor() const {
    const auto argb = preferences_->getInt(keys::primaryColor);
    if (!argb)
        return std::nullopt;
    // Keeps the low 32 bits as ARGB, so 4278190080 and -16777216 both read as 0xFF000000, opaque
    // black. fromRgba is needed because the QColor constructor taking a QRgb ignores the alpha
    // byte.
    return QColor::fromRgba(QRgb(quint32(*argb)));
}

// Nothing stored means no language was chosen, the state persistLocale leaves behind when it is
// given no locale.
std::optional<AppLocale> PersistenceService::readLocale() const {
    const auto tag = preferences_->getString(keys::locale);
    if (!tag)
        return std::nullopt;
    return appLocaleFromTag(*tag);
}

bool PersistenceService::readAutostart() const {
    return readBool(keys::autostart, defaults().autostart);
}

bool PersistenceService::readCloseToTray() const {
    return readBool(keys::closeToTray, defaults().closeToTray);
}

bool PersistenceService::readFilePreviews() const {
    return readBool(keys::filePreviews, defaults().filePreviews);
}

bool PersistenceService::readGridView() const {
    return readBool(keys::gridView, defaults().gridView);
}

std::optional<QString> PersistenceService::readDefaultWebcamId() const {
    return preferences_->getString(keys::defaultWebcamId);
}

bool PersistenceService::readHighQuality() const {
    return readBool(keys::highQuality, defaults().highQuality);
}

bool PersistenceService::readLimitPreviewTo720p() const {
    return readBool(keys::limitPreviewTo720p, defaults().limitPreviewTo720p);
}

WebcamFrameRate PersistenceService::readFrameRate() const {
    return readEnum(keys::frameRate, defaults().frameRate);
}

WebcamPreviewCodec PersistenceService::readPreviewCodec() const {
    return readEnum(keys::previewCodec, defaults().previewCodec);
}

bool PersistenceService::readFullScreen() const {
    return readBool(keys::fullScreen, defaults().fullScreen);
}

bool PersistenceService::readKeepLocalCopies() const {
    return readBool(keys::keepLocalCopies, defaults().keepLocalCopies);
}

bool PersistenceService::readPreviewMirror() const {
    return readBool(keys::previewMirror, defaults().previewMirror);
}

bool PersistenceService::readBlockUnpaired() const {
    return readBool(keys::blockUnpaired, defaults().blockUnpaired);
}

bool PersistenceService::readHideUnpaired() const {
    return readBool(keys::hideUnpaired, defaults().hideUnpaired);
}

qint64 PersistenceService::readHideDeviceTypes() const {
    // The whole 64-bit integer is handed on without a range check.
    return preferences_->getInt(keys::hideDeviceTypes).value_or(defaults().hideDeviceTypes);
}

void PersistenceService::storeDeviceName(const QString &name) {
    preferences_->setString(keys::alias, name);
}

// Written as given; the range is checked on the way back, in readPort.
void PersistenceService::storePort(int port) {
    preferences_->setInt(keys::port, port);
}

void PersistenceService::storeMulticastScan(bool value) {
    preferences_->setBool(keys::multicastScan, value);
}

void PersistenceService::storeMdnsScan(bool value) {
    preferences_->setBool(keys::mdnsScan, value);
}

void PersistenceService::storeMulticastGroup(const QString &group) {
    preferences_->setString(keys::multicastGroup, group);
}

// Removing the key is how "no port" is stored, so that readMulticastPort gives nothing afterwards.
void PersistenceService::storeMulticastPort(std::optional<int> port) {
    if (port)
        preferences_->setInt(keys::multicastPort, *port);
    else
        preferences_->remove(keys::multicastPort);
}

void PersistenceService::storeFullNetScan(bool value) {
    preferences_->setBool(keys::fullNetScan, value);
}

void PersistenceService::storeScanIpRange(const std::optional<QString> &range) {
    storeOptionalString(keys::scanIpRange, range);
}

void PersistenceService::storeThemeMode(ThemeMode mode) {
    // Must stay the enumName form, since readEnum looks the text up among those same names.
    preferences_->setString(keys::themeMode, enumName(mode));
}

void PersistenceService::storePrimaryColor(const std::optional<QColor> &color) {
    // Widened as an unsigned number, so opaque black is stored as 4278190080 and not as a negative
    // one. readPrimaryColor reverses this and gets the alpha byte back too.
    if (color)
        preferences_->setInt(keys::primaryColor, qint64(quint32(color->rgba())));
    else
        preferences_->remove(keys::primaryColor);
}

void PersistenceService::storeAutostart(bool value) {
    preferences_->setBool(keys::autostart, value);
}

void PersistenceService::storeCloseToTray(bool value) {
    preferences_->setBool(keys::closeToTray, value);
}

void PersistenceService::storeFilePreviews(bool value) {
    preferences_->setBool(keys::filePreviews, value);
}

void PersistenceService::storeGridView(bool value) {
    preferences_->setBool(keys::gridView, value);
}

void PersistenceService::storeDefaultWebcamId(const std::optional<QString> &id) {
    storeOptionalString(keys::defaultWebcamId, id);
}

void PersistenceService::storeHighQuality(bool value) {
    preferences_->setBool(keys::highQuality, value);
}

void PersistenceService::storeLimitPreviewTo720p(bool value) {
    preferences_->setBool(keys::limitPreviewTo720p, value);
}

void PersistenceService::storeFullScreen(bool value) {
    preferences_->setBool(keys::fullScreen, value);
}

void PersistenceService::storeKeepLocalCopies(bool value) {
    preferences_->setBool(keys::keepLocalCopies, value);
}

void PersistenceService::storePreviewMirror(bool value) {
    preferences_->setBool(keys::previewMirror, value);
}

void PersistenceService::storeBlockUnpaired(bool value) {
    preferences_->setBool(keys::blockUnpaired, value);
}

void PersistenceService::storeHideUnpaired(bool value) {
    preferences_->setBool(keys::hideUnpaired, value);
}

void PersistenceService::storeHideDeviceTypes(qint64 bits) {
    preferences_->setInt(keys::hideDeviceTypes, bits);
}

// Applies the language first and records it only once that has finished, so an exception from the
// awaited call leaves the stored choice as it was. The locale is taken by value because it is used
// again after the suspension; the service must likewise outlive the task, which touches
// preferences_ at the end.
QCoro::Task<> PersistenceService::persistLocale(std::optional<AppLocale> locale) {
    if (!locale) {
        co_await followDeviceLocale();
        // Without this removal the earlier choice would still be read by readLocale and
        // readLocaleTag.
        preferences_->remove(keys::locale);
    } else {
        co_await setAppLocale(*locale);
        preferences_->setString(keys::locale, languageTag(*locale));
    }
}

// ---- Welcome --------------------------------------------------------------------------------------------

bool PersistenceService::readWelcomeCompleted() const {
    // The fallback is a plain false, so a store without the entry counts as not yet welcomed.
    return readBool(keys::welcomeCompleted, false);
}

void PersistenceService::storeWelcomeCompleted() {
    preferences_->setBool(keys::welcomeCompleted, true);
}

// ---- Per-peer viewer choices ----------------------------------------------------------------------------

std::optional<QString> PersistenceService::peerPreferenceKey(const QString &prefix,
                                                             const QString &fingerprint) {
    // The gate for per-peer entries: text that is not a well-formed fingerprint never becomes part
    // of a key. Callers must handle the missing key, and those below skip the store access then.
    if (!isFingerprint(fingerprint))
        return std::nullopt;
    return prefix + fingerprint;
}

// Gives nothing both for a malformed fingerprint and for a peer without a saved choice. It does
// not consult readHighQuality, so applying the general setting is left to the caller.
std::optional<bool> PersistenceService::peerHighQuality(const QString &fingerprint) const {
    const auto key = peerPreferenceKey(keys::peerHighQualityPrefix, fingerprint);
    if (!key)
        return std::nullopt;
    return preferences_->getBool(*key);
}

bool PersistenceService::peerPreviewMirror(const QString &fingerprint) const {
    const auto key = peerPreferenceKey(keys::peerPreviewMirrorPrefix, fingerprint);
    if (key) {
        // Tests whether a choice exists, not what it is: a peer's saved false wins over a general
        // setting of true.
        if (const auto stored = preferences_->getBool(*key))
            return *stored;
    }
    // Reached for a malformed fingerprint as well as for a peer with no saved choice.
    return readPreviewMirror();
}

// A malformed fingerprint is ignored without an error, so the caller cannot tell that nothing was
// saved.
void PersistenceService::savePeerPreviewMirror(const QString &fingerprint, bool mirror) {
    if (const auto key = peerPreferenceKey(keys::peerPreviewMirrorPrefix, fingerprint))
        preferences_->setBool(*key, mirror);
}

void PersistenceService::savePeerHighQuality(const QString &fingerprint, bool highQuality) {
    if (const auto key = peerPreferenceKey(keys::peerHighQualityPrefix, fingerprint))
        preferences_->setBool(*key, highQuality);
}

// ---- Start-up -------------------------------------------------------------------------------------------

std::optional<qint64> PersistenceService::readVersion() const {
    // Nothing means that no version was ever written, which start-up code can tell apart from any
    // number.
    return preferences_->getInt(keys::version);
}

// Asks whether the entry exists, not whether it is true. After writeFirstStartValues this gives
// true while readWelcomeCompleted gives false.
bool PersistenceService::hasWelcomeCompleted() const {
    return preferences_->contains(keys::welcomeCompleted);
}

// Overwrites the three entries whatever they held, so a colour picked earlier is lost. The version
// goes last: if an earlier write throws, the new version is not recorded.
void PersistenceService::writeFirstStartValues() {
    preferences_->setInt(keys::primaryColor, defaultPrimaryColor);
    preferences_->setBool(keys::welcomeCompleted, false);
    preferences_->setInt(keys::version, schemaVersion);
}

void PersistenceService::migrateFirstStart() {
    writeFirstStartValues();
}

void PersistenceService::migrateFromLegacy() {
    // Resets colour and welcome flag as on a first start; entries such as the alias, the identity
    // and the paired devices are not touched.
    writeFirstStartValues();
    // These four keys are removed because the window geometry now lives in the single
    // "window_dimensions" entry. Their values are not carried over.
    for (const char *legacy : {"window_pos_x", "window_pos_y", "window_width", "window_height"})
        preferences_->remove(QString::fromLatin1(legacy));
}

// Has to come after migrateFromLegacy if both run, because that one sets the same entry to false.
void PersistenceService::markWelcomeCompletedForExistingInstall() {
    preferences_->setBool(keys::welcomeCompleted, true);
}

// The raw tag, without the conversion readLocale does, so a tag that names no known locale is
// still visible here.
std::optional<QString> PersistenceService::readLocaleTag() const {
    return preferences_->getString(keys::locale);
}

std::optional<QString> PersistenceService::readIdentityKey() const {
    return preferences_->getString(keys::identityKey);
}

std::optional<QString> PersistenceService::readIdentityCert() const {
    return preferences_->getString(keys::identityCert);
}

std::optional<QString> PersistenceService::readIdentityFingerprint() const {
    return preferences_->getString(keys::identityFingerprint);
}

// The three values are separate entries that describe one identity, so they are replaced together
// here. Their getters report each one's absence separately.
void PersistenceService::storeIdentity(const QString &key, const QString &cert, const QString &fingerprint) {
    preferences_->setString(keys::identityKey, key);
    preferences_->setString(keys::identityCert, cert);
    preferences_->setString(keys::identityFingerprint, fingerprint);
}

// Reads the same entry as readDeviceName but without the default, which shows whether a name was
// ever stored.
std::optional<QString> PersistenceService::readAlias() const {
    return preferences_->getString(keys::alias);
}

void PersistenceService::storeAlias(const QString &alias) {
    preferences_->setString(keys::alias, alias);
}

// A missing entry and a stored empty list look the same to the caller.
QStringList PersistenceService::readFavoriteDeviceTexts() const {
    return preferences_->getStringList(keys::devices).value_or(QStringList());
}

void PersistenceService::storeFavoriteDeviceTexts(const QStringList &texts) {
    preferences_->setStringList(keys::devices, texts);
}

// Replaces the whole stored list in the given order, so devices left out are forgotten. An empty
// list is written as such and does not remove the key.
void PersistenceService::persistFavorites(const QList<FavoriteDevice> &devices) {
    QStringList texts;
    texts.reserve(devices.size());
    for (const FavoriteDevice &device : devices)
        texts.append(favoriteDeviceJsonText(device));
    storeFavoriteDeviceTexts(texts);
}

// One device becomes one self-contained JSON text, which loadFavoriteDevices must be able to read
// back through FavoriteDevice::fromJson.
QString PersistenceService::favoriteDeviceJsonText(const FavoriteDevice &device) {
    return device.toJsonText();
}

// Rebuilds the paired devices in stored order. A damaged entry costs only itself: with three texts
// and the second unreadable, the result holds the first and third. The store is left as it is.
QList<FavoriteDevice> loadFavoriteDevices(const PersistenceService &persistence) {
    QList<FavoriteDevice> devices;
    const QStringList texts = persistence.readFavoriteDeviceTexts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The entry's text holds ids: only its position and the kind of fault are logged.
        const Logger log(QStringLiteral("FavoriteDevices"));
        // Counted from 1, so index 0 is logged as #1.
        const QString what = QStringLiteral("Skipped unreadable paired device #%1").arg(i + 1);
        Json json;
        // Decoding and mapping have separate handlers because they log differently: a fixed phrase
        // here, the mapping error's own message below.
        try {
            json = decodeJson(texts[i]);
        } catch (const MappingError &) {
            log.warning(what, QStringLiteral("Invalid JSON"));
            // Needed because json is still null at this point, and going on would report the same
            // entry a second time as a mapping failure.
            continue;
        }
        try {
            // fromJson throws before append is entered, so a failing entry leaves no partial
            // device in the list.
            devices.append(FavoriteDevice::fromJson(json));
        } catch (const MappingError &e) {
            // By the rule for MappingError this message names the class and key path of the
            // failing field.
            log.warning(what, e.message());
        }
    }
    return devices;
}

// The text passes through unparsed in both directions; its JSON layout is a matter for the callers
// alone.
std::optional<QString> PersistenceService::readWindowDimensions() const {
    return preferences_->getString(keys::windowDimensions);
}

void PersistenceService::storeWindowDimensions(const QString &json) {
    preferences_->setString(keys::windowDimensions, json);
}
