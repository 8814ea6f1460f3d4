#pragma once

#include "core/model/device_type.h"
#include "core/notifier.h"
#include "core/settings_state.h"

#include <QList>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class PersistenceService;

// Holds the user's settings. Each setter first stores its value and only then publishes a new state, so
// listeners never see a value the store lacks; a failed write fails the setter and leaves the state as
// it was. The state is loaded once: changes to the store by other paths show at the next start.
class SettingsNotifier : public StateNotifier<SettingsState> {
    Q_OBJECT
public:
    explicit SettingsNotifier(PersistenceService &persistence, QObject *parent = nullptr);
    static std::unique_ptr<SettingsNotifier> create(AppContainer &container);

    // Every setting in its read rule; fails with TypeError when a key holds a value of another type.
    static SettingsState loadSettings(const PersistenceService &persistence);

    QCoro::Task<> setDeviceName(QString name);
    // A port outside 1..65535 becomes the default port.
    QCoro::Task<> setPort(int port);
    QCoro::Task<> setMulticastScan(bool value);
    QCoro::Task<> setMdnsScan(bool value);
    QCoro::Task<> setMulticastGroup(QString group);
    // A port outside 1..65535 counts as none.
    QCoro::Task<> setMulticastPort(std::optional<int> port);
    QCoro::Task<> setFullNetScan(bool value);
    QCoro::Task<> setScanIpRange(std::optional<QString> range);
    QCoro::Task<> setThemeMode(ThemeMode mode);
    QCoro::Task<> setPrimaryColor(std::optional<QColor> color);
    // Also makes the locale current; none follows the device locale.
    QCoro::Task<> changeLocale(std::optional<AppLocale> locale);
    QCoro::Task<> setAutostartSetting(bool value);
    QCoro::Task<> setCloseToTray(bool value);
    QCoro::Task<> setFilePreviews(bool value);
    QCoro::Task<> setGridView(bool value);
    QCoro::Task<> setDefaultWebcamId(std::optional<QString> id);
    QCoro::Task<> setHighQuality(bool value);
    QCoro::Task<> setLimitPreviewTo720p(bool value);
    QCoro::Task<> setFullScreen(bool value);
    QCoro::Task<> setKeepLocalCopies(bool value);
    QCoro::Task<> setPreviewMirror(bool value);
    QCoro::Task<> setBlockUnpaired(bool value);
    QCoro::Task<> setHideUnpaired(bool value);
    QCoro::Task<> setHideDeviceTypes(QList<DeviceType> types);

private:
    // Publishes the state current now, with the changes applied: a setter that awaited its write must
    // not undo what another setter published meanwhile.
    void publish(const SettingsState::Changes &changes) { setState(state().copyWith(changes)); }

    PersistenceService &persistence_;
};
