#pragma once

#include "core/model/favorite_device.h"
#include "core/model/webcam_frame_rate.h"
#include "core/model/webcam_preview_codec.h"
#include "core/preference_store.h"
#include "core/theme_mode.h"
#include "i18n/app_locale.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The only place that knows preference keys. Reads apply the settings' read rules (defaults, ranges,
// unknown names); a value of the wrong type fails with TypeError. Every write goes to the store at once
// and fails with PreferenceStoreError when the file could not be written; the store's in-memory copy
// keeps the new value all the same.
class PersistenceService {
public:
    static constexpr quint32 defaultPrimaryColor = 0xFF546E7A;
    static constexpr qint64 schemaVersion = 2;

    PersistenceService(std::shared_ptr<PreferenceStore> preferences, QString recordsDirectory,
                       QString captureTempDirectory);

    PreferenceStore &preferences() { return *preferences_; }
    const PreferenceStore &preferences() const { return *preferences_; }
    const QString &recordsDirectory() const { return recordsDirectory_; }
    const QString &captureTempDirectory() const { return captureTempDirectory_; }

    static bool isValidPort(qint64 port) { return port >= 1 && port <= 65535; }

    // ---- Settings -------------------------------------------------------------------------------------
    QString readDeviceName() const;
    int readPort() const;
    bool readMulticastScan() const;
    bool readMdnsScan() const;
    QString readMulticastGroup() const;
    std::optional<int> readMulticastPort() const;
    bool readFullNetScan() const;
    std::optional<QString> readScanIpRange() const;
    ThemeMode readThemeMode() const;
    std::optional<QColor> readPrimaryColor() const;
    std::optional<AppLocale> readLocale() const;
    bool readAutostart() const;
    bool readCloseToTray() const;
    bool readFilePreviews() const;
    bool readGridView() const;
    std::optional<QString> readDefaultWebcamId() const;
    bool readHighQuality() const;
    bool readLimitPreviewTo720p() const;
    WebcamFrameRate readFrameRate() const;
    WebcamPreviewCodec readPreviewCodec() const;
    bool readFullScreen() const;
    bool readKeepLocalCopies() const;
    bool readPreviewMirror() const;
    bool readBlockUnpaired() const;
    bool readHideUnpaired() const;
    qint64 readHideDeviceTypes() const;

    // Values are stored as given; callers normalise them first. Optional settings remove their key for
    // none.
    void storeDeviceName(const QString &name);
    void storePort(int port);
    void storeMulticastScan(bool value);
    void storeMdnsScan(bool value);
    void storeMulticastGroup(const QString &group);
    void storeMulticastPort(std::optional<int> port);
    void storeFullNetScan(bool value);
    void storeScanIpRange(const std::optional<QString> &range);
    void storeThemeMode(ThemeMode mode);
    // As 32-bit ARGB.
    void storePrimaryColor(const std::optional<QColor> &color);
    void storeAutostart(bool value);
    void storeCloseToTray(bool value);
    void storeFilePreviews(bool value);
    void storeGridView(bool value);
    void storeDefaultWebcamId(const std::optional<QString> &id);
    void storeHighQuality(bool value);
    void storeLimitPreviewTo720p(bool value);
    void storeFullScreen(bool value);
    void storeKeepLocalCopies(bool value);
    void storePreviewMirror(bool value);
    void storeBlockUnpaired(bool value);
    void storeHideUnpaired(bool value);
    void storeHideDeviceTypes(qint64 bits);

    // Applies the locale, then stores it: none follows the device and removes the stored tag.
    QCoro::Task<> persistLocale(std::optional<AppLocale> locale);

    // ---- Welcome ----------------------------------------------------------------------------------------
    // Absent counts as not completed.
    bool readWelcomeCompleted() const;
    void storeWelcomeCompleted();

    // ---- Per-peer viewer choices ----------------------------------------------------------------------
    // prefix + fingerprint, or none when the fingerprint is not exactly 40 lower-case hex digits.
    static std::optional<QString> peerPreferenceKey(const QString &prefix, const QString &fingerprint);
    // None when not stored or the fingerprint is not valid; the caller falls back to readHighQuality.
    std::optional<bool> peerHighQuality(const QString &fingerprint) const;
    // The global preview mirror when not stored or the fingerprint is not valid.
    bool peerPreviewMirror(const QString &fingerprint) const;
    // Both write nothing for an invalid fingerprint.
    void savePeerPreviewMirror(const QString &fingerprint, bool mirror);
    void savePeerHighQuality(const QString &fingerprint, bool highQuality);

    // ---- Start-up -------------------------------------------------------------------------------------
    std::optional<qint64> readVersion() const;
    // Whether the key exists at all, whatever its value.
    bool hasWelcomeCompleted() const;
    // An empty store: accent colour, unfinished welcome, current schema.
    void migrateFirstStart();
    // A store of schema 1 or older: as a first start, and the old window geometry keys go.
    void migrateFromLegacy();
    // Installs that reached the current schema before the welcome existed have seen the app already.
    void markWelcomeCompletedForExistingInstall();
    std::optional<QString> readLocaleTag() const;

    std::optional<QString> readIdentityKey() const;
    std::optional<QString> readIdentityCert() const;
    std::optional<QString> readIdentityFingerprint() const;
    void storeIdentity(const QString &key, const QString &cert, const QString &fingerprint);

    // The stored device name as it is, none when absent.
    std::optional<QString> readAlias() const;
    void storeAlias(const QString &alias);

    // One JSON text per paired device, in order; absent is empty.
    QStringList readFavoriteDeviceTexts() const;
    void storeFavoriteDeviceTexts(const QStringList &texts);
    // Replaces the whole stored list of paired devices.
    void persistFavorites(const QList<FavoriteDevice> &devices);
    static QString favoriteDeviceJsonText(const FavoriteDevice &device);

    std::optional<QString> readWindowDimensions() const;
    void storeWindowDimensions(const QString &json);

private:
    bool readBool(const QString &key, bool fallback) const;
    template <MappedEnum E> E readEnum(const QString &key, E fallback) const;
    void storeOptionalString(const QString &key, const std::optional<QString> &value);
    void writeFirstStartValues();

    std::shared_ptr<PreferenceStore> preferences_;
    QString recordsDirectory_;
    QString captureTempDirectory_;
};

// The paired devices as stored, in order. An entry that cannot be read is skipped with a WARNING on
// "FavoriteDevices" rather than costing the user every other pairing.
QList<FavoriteDevice> loadFavoriteDevices(const PersistenceService &persistence);
