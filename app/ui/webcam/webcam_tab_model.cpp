/*
 * Merges the nearby devices, the paired records, the settings and this computer's own entry into
 * two tile lists, and runs one tap at a time. A change in a source notifier leads to rebuild(),
 * which computes fresh lists, compares them with the stored ones and signals only a difference. A
 * tap sets busy_, copies its entry into a coroutine that pairs when needed and opens the page, and
 * busy_ clears when that coroutine ends. The model may be destroyed while a coroutine waits, so
 * code after a co_await checks a QPointer before it touches members.
 */
#include "ui/webcam/webcam_tab_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_state_notifier.h"
#include "net/discovery/scan_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/pairing_client.h"
#include "net/server_notifier.h"
#include "ui/common/device_type_label.h"
#include "ui/common/snack_bars.h"
#include "ui/webcam/webcam_error_message.h"
#include "ui/webcam/webcam_pages.h"

#include <QDesktopServices>
#include <QHash>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <qcoro/qcorotimer.h>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// The roles of a tile's row, the key first.
QList<QByteArray> tileRoles() {
    // The order is a contract with tilesOf(), which fills the values by position: a role added
    // here needs its value at the same place there.
    return {"fingerprint", "title", "deviceModel", "ip", "paired", "iconName"};
}

bool isCaptureComputer(DeviceType type) {
    return type == DeviceType::mac || type == DeviceType::windows;
}

} // namespace

QList<DeviceType> decodeHiddenDeviceTypes(qint64 bits) {
    QList<DeviceType> out;
    // A type with enum value 3 is tested against 1 << 3 = 8, so bits = 8 yields that type alone
    // and 0 yields an empty list. Bits that belong to none of these types are ignored.
    for (const DeviceType type : {DeviceType::android, DeviceType::ios, DeviceType::mac, DeviceType::windows,
                                  DeviceType::unknown, DeviceType::thisDevice})
        if (bits & (qint64(1) << int(type)))
            out.append(type);
    return out;
}

FavoriteDevice unpairedPlaceholder(const Device &device) {
    // The members not named here keep their defaults. The prefix keeps this id apart from a plain
    // fingerprint.
    return FavoriteDevice{
        .id = QStringLiteral("unpaired_") + device.fingerprint,
        .fingerprint = device.fingerprint,
        .ip = device.ip,
        .port = device.port,
        .alias = device.alias,
        .deviceType = device.deviceType,
        .deviceModel = device.deviceModel,
    };
}

WebcamTabLists buildWebcamTabLists(const QList<Device> &nearby, const QList<FavoriteDevice> &paired,
                                   bool hideUnpaired, qint64 hideDeviceTypes,
                                   const std::optional<Device> &ownDevice) {
    const QList<DeviceType> hiddenTypes = decodeHiddenDeviceTypes(hideDeviceTypes);
    // The first record of a fingerprint wins, as lookups by fingerprint do elsewhere.
    QHash<QString, qsizetype> position;
    // For records with fingerprints A, B, A the map holds A at 0 and B at 1. The index both
    // fetches the record and serves as the sort key below.
    for (qsizetype i = 0; i < paired.size(); ++i)
        if (!position.contains(paired[i].fingerprint))
            position.insert(paired[i].fingerprint, i);

    WebcamTabLists lists;
    for (const Device &device : nearby) {
        // Other types land in neither list, so hiding or showing them changes no tile here.
        if (!isCaptureComputer(device.deviceType))
            continue;
        const auto at = position.constFind(device.fingerprint);
        const bool isPaired = at != position.cend();
        WebcamTabEntry entry{isPaired ? paired[*at] : unpairedPlaceholder(device), device, isPaired};
        // A hidden type hides paired and unpaired devices alike. Otherwise a paired device follows
        // its record's hideDevice, and hideUnpaired counts for unpaired ones only. This is settled
        // before the entry is moved into its list.
        const bool shown = !hiddenTypes.contains(device.deviceType) &&
                           (isPaired ? !entry.favorite.hideDevice : !hideUnpaired);
        (shown ? lists.visible : lists.hidden).append(std::move(entry));
    }
    // Devices at record indexes 2 and 0 plus an unpaired one sort as 0, 2, unpaired, because the
    // last gets 1 << 20 = 1048576. That holds while the paired list is shorter than this number.
    const auto key = [&position](const WebcamTabEntry &entry) {
        const auto at = position.constFind(entry.device.fingerprint);
        return at == position.cend() ? qsizetype(unpairedSortKey) : *at;
    };
    const auto byKey = [&key](const WebcamTabEntry &a, const WebcamTabEntry &b) { return key(a) < key(b); };
    // Stable: unpaired devices keep the nearby list's order.
    std::stable_sort(lists.visible.begin(), lists.visible.end(), byKey);
    std::stable_sort(lists.hidden.begin(), lists.hidden.end(), byKey);

    // This computer is an entry of neither list; it is carried by these two flags and the count
    // alone.
    lists.thisDeviceListed = ownDevice.has_value();
    lists.thisDeviceHidden = lists.thisDeviceListed && hiddenTypes.contains(DeviceType::thisDevice);
    // Three visible entries give 4 when this computer is listed and shown, 3 when it is hidden or
    // not listed.
    lists.visibleCount =
        int(lists.visible.size()) + (lists.thisDeviceListed && !lists.thisDeviceHidden ? 1 : 0);
    return lists;
}

WebcamTabModel::WebcamTabModel(QObject *parent)
    : QObject(parent), container_(AppContainer::global()), visibleDevices_(tileRoles()),
      hiddenDevices_(tileRoles()) {
    try {
        // Without a container nothing is connected: the lists stay empty and the actions that need
        // it return early.
        if (!container_)
            return;
        for (Notifier *source : std::initializer_list<Notifier *>{
                 &container_->get<NearbyDevicesNotifier>(), &container_->get<FavoriteDevicesNotifier>(),
                 &container_->get<SettingsNotifier>(), &container_->get<ServerNotifier>(),
                 &container_->get<NetworkStateNotifier>()})
            connect(source, &Notifier::changed, this, &WebcamTabModel::rebuild);
        // Type names and this computer's title are texts of the language: every tile reads them again.
        connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, this, [this] {
            // rebuild() would not do here: the language is no part of what it compares, so it
            // would find nothing changed and keep the old texts.
            visibleDevices_.setRows(tilesOf(lists_.visible));
            hiddenDevices_.setRows(tilesOf(lists_.hidden));
            Q_EMIT listsChanged();
        });
        rebuild();
    } catch (...) {
        uiLog().severe(QStringLiteral("The webcam tab cannot read the app's state"),
                       errorText(std::current_exception()));
        // Notifiers connected before the throw stay connected, but the null container makes
        // rebuild() and the tap, scan and filter actions return at once.
        container_ = nullptr;
    }
}

WebcamTabModel::~WebcamTabModel() = default;

std::optional<Device> WebcamTabModel::ownDevice() const {
    // This computer's own tile exists only where it can be a capture computer.
    if (!container_ || !isDesktop())
        return std::nullopt;
    return container_->get<DiscoveryService>().client().ownDevice();
}

void WebcamTabModel::rebuild() {
    if (!container_)
        return;
    const NearbyDevicesState &nearby = container_->get<NearbyDevicesNotifier>().state();
    const SettingsState &settings = container_->get<SettingsNotifier>().state();
    QList<Device> devices;
    for (const Device &device : nearby.devices)
        devices.append(device);
    std::optional<Device> own = ownDevice();
    WebcamTabLists next = buildWebcamTabLists(devices, container_->get<FavoriteDevicesNotifier>().state(),
                                              settings.hideUnpaired, settings.hideDeviceTypes, own);
    // The own device and the bits are compared too, because the lists do not show every change in
    // them. Hiding the android type moves no tile, yet hiddenTypes must report it; a new alias of
    // this computer shows only in thisDevice.
    if (next != lists_ || own != own_ || settings.hideDeviceTypes != hiddenBits_) {
        // The members are stored before listsChanged goes out, so a handler that reads the
        // properties gets the new values.
        lists_ = std::move(next);
        own_ = std::move(own);
        hiddenBits_ = settings.hideDeviceTypes;
        // Only the tiles that changed are rebuilt.
        visibleDevices_.setRows(tilesOf(lists_.visible));
        hiddenDevices_.setRows(tilesOf(lists_.hidden));
        Q_EMIT listsChanged();
    }
    // Scanning has its own signal, so the start or end of a scan alone leaves the tiles untouched.
    if (nearby.scanningNow != scanning_) {
        scanning_ = nearby.scanningNow;
        Q_EMIT scanningChanged();
    }
}

QList<KeyedListModel::Row> WebcamTabModel::tilesOf(const QList<WebcamTabEntry> &entries) {
    QList<KeyedListModel::Row> out;
    out.reserve(entries.size());
    for (const WebcamTabEntry &entry : entries) {
        const FavoriteDevice &record = entry.favorite;
        // Peer names and models are isolated so that their direction marks cannot reorder the line.
        QString title = isolatePeerText(record.editedAlias.value_or(record.alias));
        // The mark is added after the isolation, so it stays outside the peer's name and keeps its
        // place.
        if (!entry.isPaired)
            title += QStringLiteral(" *");
        // Name and pairing come from the record, but model, address and type from the nearby
        // entry, so a paired device that moved shows its present address.
        const std::optional<QString> &model = entry.device.deviceModel;
        out.append({entry.device.fingerprint, title,
                    model ? isolatePeerText(*model) : deviceTypeLabel(entry.device.deviceType),
                    isolatePeerText(entry.device.ip), entry.isPaired,
                    deviceTypeIconName(entry.device.deviceType)});
    }
    return out;
}

QVariantMap WebcamTabModel::thisDevice() const {
    // An empty map stands for no own tile.
    if (!own_)
        return {};
    const std::optional<QString> &model = own_->deviceModel;
    return {{QStringLiteral("title"), deviceTypeLabel(DeviceType::thisDevice)},
            {QStringLiteral("model"), model ? isolatePeerText(*model) : deviceTypeLabel(own_->deviceType)},
            {QStringLiteral("alias"), isolatePeerText(own_->alias)},
            {QStringLiteral("iconName"), deviceTypeIconName(DeviceType::thisDevice)}};
}

QVariantList WebcamTabModel::hiddenTypes() const {
    // The numbers are the enum values that toggleHiddenDeviceType() takes back.
    QVariantList out;
    for (const DeviceType type : decodeHiddenDeviceTypes(hiddenBits_))
        out.append(int(type));
    return out;
}

void WebcamTabModel::setBusy(bool value) {
    if (busy_ == value)
        return;
    busy_ = value;
    Q_EMIT busyChanged();
}

void WebcamTabModel::onWebcamTabDeviceTap(const QString &fingerprint) {
    if (busy_ || !container_)
        return;
    // Hidden tiles can be tapped as well. A fingerprint in neither list does nothing and leaves
    // busy_ false.
    for (const QList<WebcamTabEntry> *list : {&lists_.visible, &lists_.hidden})
        for (const WebcamTabEntry &entry : *list)
            if (entry.device.fingerprint == fingerprint) {
                // Set before the call, because a QCoro task starts running at once: if it finished
                // without waiting, it would clear busy_ first and a later set would lock the tab.
                setBusy(true);
                // The entry goes by value, since a rebuild during the wait replaces the list it
                // lives in.
                detachTask(runDeviceTap(entry), uiLog(), QStringLiteral("Opening a device"));
                return;
            }
}

QCoro::Task<> WebcamTabModel::runDeviceTap(WebcamTabEntry entry) {
    QPointer<WebcamTabModel> self(this);
    // Taken before the first wait, so that later steps do not reach for container_ through a model
    // that may be gone.
    AppContainer &container = *container_;
    const QString fingerprint = entry.device.fingerprint;
    try {
        PairingClient &pairing = container.get<PairingClient>();
        if (!entry.isPaired) {
            co_await pairing.pairWithDevice(entry.device, true);
            if (!self)
                co_return;
        }
        // Pairing may have failed or the device may have left meanwhile: ask the lists again.
        const std::optional<FavoriteDevice> record =
            container.get<FavoriteDevicesNotifier>().findByFingerprint(fingerprint);
        const std::optional<Device> target =
            container.get<NearbyDevicesNotifier>().findDeviceByFingerprint(fingerprint);
        // When one of the three is missing, the tap ends without opening a page. The fresh record
        // and target are used, not the tapped entry, which may predate the pairing or an address
        // change.
        if (record && record->pairId && target) {
            const std::optional<RemoteWebcamPageResult> result =
                co_await container.get<WebcamPages>().openRemoteWebcamPage(*record, *target);
            if (!self)
                co_return;
            // A page that closes without a result shows no error.
            if (result) {
                container.get<SnackBarMessenger>().showErrorSnackBar(webcamErrorMessage(
                    result->code, isolatePeerText(record->editedAlias.value_or(record->alias))));
                if (result->code == QLatin1String("unpaired-devices")) {
                    // busy_ stays true through this wait and the second pairing, so further taps
                    // are dropped until both are over.
                    co_await QCoro::sleepFor(repairDelay);
                    if (!self)
                        co_return;
                    // Whatever was nearby 2 s ago may be gone or have moved: pair with what is there now.
                    if (const std::optional<Device> again =
                            container.get<NearbyDevicesNotifier>().findDeviceByFingerprint(fingerprint)) {
                        co_await pairing.pairWithDevice(*again, true);
                        if (!self)
                            co_return;
                    }
                }
            }
        }
    } catch (...) {
        uiLog().warning(QStringLiteral("Opening the device failed: ") + errorText(std::current_exception()));
    }
    // Failures caught above arrive here too, so an exception cannot leave the tab busy.
    if (self)
        self->setBusy(false);
}

void WebcamTabModel::openLocalWebcamPageFromTab() {
    if (busy_ || !container_ || !own_)
        return;
    setBusy(true);
    // Copied for the coroutine, because rebuild() may replace own_ while the page is open.
    detachTask(runLocalPage(*own_), uiLog(), QStringLiteral("Opening this device"));
}

QCoro::Task<> WebcamTabModel::runLocalPage(Device own) {
    QPointer<WebcamTabModel> self(this);
    try {
        // container_ is read before the wait begins; afterwards members are reached only through
        // self.
        co_await container_->get<WebcamPages>().openLocalWebcamPage(std::move(own));
    } catch (...) {
        uiLog().warning(QStringLiteral("Opening this device failed: ") + errorText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

void WebcamTabModel::rescanNearbyDevices() {
    if (!container_)
        return;
    // busy_ is neither checked nor set, so a rescan can run while a page is open. The catch covers
    // a throw before the task is handed over, such as from getting the service.
    try {
        detachTask(container_->get<ScanService>().runSmartScan(false, true), uiLog(),
                   QStringLiteral("Rescan"));
    } catch (...) {
        uiLog().warning(QStringLiteral("Rescan failed: ") + errorText(std::current_exception()));
    }
}

void WebcamTabModel::toggleHiddenDeviceType(int type) {
    // The range is checked before the cast, as the number comes from QML.
    if (!container_ || type < 0 || type > int(DeviceType::thisDevice))
        return;
    QList<DeviceType> hidden = decodeHiddenDeviceTypes(hiddenBits_);
    const DeviceType toggled = DeviceType(type);
    // removeOne() reports whether the type was there: with mac hidden, toggling mac leaves an
    // empty list, while toggling windows leaves mac and windows.
    if (!hidden.removeOne(toggled))
        hidden.append(toggled);
    try {
        // Neither hiddenBits_ nor the lists change here; they follow when rebuild() reads the
        // stored setting.
        detachTask(container_->get<SettingsNotifier>().setHideDeviceTypes(hidden), uiLog(),
                   QStringLiteral("Device type filter"));
    } catch (...) {
        uiLog().warning(QStringLiteral("Device type filter failed: ") + errorText(std::current_exception()));
    }
}

void WebcamTabModel::openHelp() const {
    // Whether the page could be opened is not checked.
    QDesktopServices::openUrl(QUrl(QStringLiteral(LUMIVEX_HOMEPAGE_URL)));
}
