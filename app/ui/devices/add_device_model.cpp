/*
 * Lists the nearby devices that are not yet paired and starts a scan or a pairing from them. A
 * change in the nearby or the paired devices runs rebuild, which recomputes the list and signals
 * only real differences. Pairing and the address dialog run as detached tasks that use the
 * container or the navigator and not the model, because the model's own dialog is closed first.
 * Without a container, the model stays empty and its actions do nothing.
 */
#include "ui/devices/add_device_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/scan_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/pairing_client.h"
#include "ui/common/device_type_label.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"

#include <QPointer>
#include <QSet>
#include <QVariantMap>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// The device is taken by value so that it lives in the coroutine's frame across the wait; the
// container is a reference and has to outlive the pairing.
QCoro::Task<> runPairing(AppContainer &container, Device device, bool confirm) {
    // The messenger may be gone by the time the pairing fails, hence the guarded pointer.
    QPointer<SnackBarMessenger> snackBars(&container.get<SnackBarMessenger>());
    // Copied now because the device is moved away in the call below, and the error message still
    // needs its name.
    const QString name = device.alias;
    try {
        co_await container.get<PairingClient>().pairWithDevice(std::move(device), confirm);
    } catch (...) {
        uiLog().warning(QStringLiteral("Pairing failed: ") + errorText(std::current_exception()));
        if (snackBars)
            snackBars->showErrorSnackBar(
                currentTranslations().pairing().couldNotPairWith({.deviceName = isolatePeerText(name)}));
    }
}

QCoro::Task<> pushAddressDialog(Navigator &navigator) {
    co_await navigator.push(Navigator::RouteKind::Dialog, QStringLiteral("devices/AddressDialog.qml"));
}

} // namespace

// Collects the paired fingerprints in a set first, so each nearby device costs one lookup. Nearby
// A, B, C with B paired gives A, C.
QList<Device> unpairedCandidates(const QList<Device> &nearby, const QList<FavoriteDevice> &paired) {
    QSet<QString> pairedFingerprints;
    for (const FavoriteDevice &record : paired)
        pairedFingerprints.insert(record.fingerprint);
    QList<Device> out;
    for (const Device &device : nearby)
        if (!pairedFingerprints.contains(device.fingerprint))
            out.append(device);
    return out;
}

void startPairing(AppContainer &container, Device device, bool confirm) {
    detachTask(runPairing(container, std::move(device), confirm), uiLog(), QStringLiteral("Pairing"));
}

// If a notifier cannot be had, the container is set back to null, which turns every later action
// into a no-op instead of a repeated failure.
AddDeviceModel::AddDeviceModel(QObject *parent) : QObject(parent), container_(AppContainer::global()) {
    try {
        if (!container_)
            return;
        for (Notifier *source : std::initializer_list<Notifier *>{
                 &container_->get<NearbyDevicesNotifier>(), &container_->get<FavoriteDevicesNotifier>()})
            connect(source, &Notifier::changed, this, &AddDeviceModel::rebuild);
        // Signals tell only of later changes, so the current state is read once here.
        rebuild();
    } catch (...) {
        uiLog().severe(QStringLiteral("The add-device dialog cannot read the app's state"),
                       errorText(std::current_exception()));
        container_ = nullptr;
    }
}

void AddDeviceModel::rebuild() {
    if (!container_)
        return;
    const NearbyDevicesState &nearby = container_->get<NearbyDevicesNotifier>().state();
    QList<Device> devices;
    for (const Device &device : nearby.devices)
        devices.append(device);
    QList<Device> next = unpairedCandidates(devices, container_->get<FavoriteDevicesNotifier>().state());
    // An unchanged list is not announced, so that views do not rebuild their rows for every
    // notifier change, such as one that only flips the scanning flag.
    if (next != candidates_) {
        candidates_ = std::move(next);
        Q_EMIT candidatesChanged();
    }
    if (nearby.scanningNow != scanning_) {
        scanning_ = nearby.scanningNow;
        Q_EMIT scanningChanged();
    }
}

// The alias comes from the other device, so it is isolated before it is put into a row; the
// fingerprint stays raw because pairWith compares it exactly.
QVariantList AddDeviceModel::candidates() const {
    QVariantList out;
    for (const Device &device : candidates_)
        out.append(QVariantMap{{QStringLiteral("fingerprint"), device.fingerprint},
                               {QStringLiteral("alias"), isolatePeerText(device.alias)},
                               {QStringLiteral("iconName"), deviceTypeIconName(device.deviceType)}});
    return out;
}

void AddDeviceModel::runScan(bool force) {
    if (!container_)
        return;
    try {
        // The catch below covers what is thrown while getting the service and starting the scan; a
        // failure inside the running task goes to detachTask with the logger and label given here.
        detachTask(container_->get<ScanService>().runSmartScan(false, force), uiLog(),
                   QStringLiteral("Scan"));
    } catch (...) {
        uiLog().warning(QStringLiteral("Scan failed: ") + errorText(std::current_exception()));
    }
}

void AddDeviceModel::startScan() {
    runScan(false);
}

void AddDeviceModel::rescanNearbyDevices() {
    runScan(true);
}

void AddDeviceModel::close() {
    if (!container_)
        return;
    container_->get<Navigator>().cancelRoute(routeId_);
}

void AddDeviceModel::pairWith(const QString &fingerprint) {
    if (!container_)
        return;
    // A fingerprint that has left the list since the row was drawn matches nothing, and the dialog
    // stays open.
    for (const Device &device : candidates_)
        if (device.fingerprint == fingerprint) {
            // Container and device are taken out before close(), so that nothing after it depends
            // on this model or its list.
            AppContainer &container = *container_;
            const Device chosen = device;
            close();
            startPairing(container, chosen, false);
            return;
        }
}

void AddDeviceModel::openAddressDialog() {
    if (!container_)
        return;
    // Fetched before close() for the same reason as in pairWith.
    Navigator &navigator = container_->get<Navigator>();
    close();
    detachTask(pushAddressDialog(navigator), uiLog(), QStringLiteral("Address dialog"));
}
