/*
 * Holds a local copy of the paired devices and this device's alias for the page, and turns its
 * actions into coroutines. A change of the favorites or server notifier runs rebuild(), which
 * refreshes the copy and signals just the part that differs. Editing, unpairing and renaming each
 * await a dialog first and then write through the app's services, not into the copy. These dialog
 * coroutines are detached and can outlive the model, so they hold a QPointer to it and check that
 * once the dialog has closed.
 */
#include "ui/devices/devices_tab_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/discovery_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/server_notifier.h"
#include "ui/common/device_type_label.h"
#include "ui/common/snack_bars.h"
#include "ui/settings/device_name_and_port.h"
#include "ui/shell/navigator.h"
#include "webcam/session/capture_commands.h"
#include "webcam/session/unpair_cleanup.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>
#include <QVariantMap>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// An edited alias wins whenever it is set, even when it is an empty string; the peer's own alias
// is just the fallback.
QString nameOf(const FavoriteDevice &record) {
    return isolatePeerText(record.editedAlias.value_or(record.alias));
}

} // namespace

// With rows A B C D, dropping A (0) at position 3 means before D; once A is taken out that place
// is index 2. Dropping D (3) at position 1 needs no shift and gives 1.
int reorderTarget(int from, int to) {
    return from < to ? to - 1 : to;
}

DevicesTabModel::DevicesTabModel(QObject *parent) : QObject(parent), container_(AppContainer::global()) {
    try {
        if (!container_)
            return;
        for (Notifier *source : std::initializer_list<Notifier *>{&container_->get<FavoriteDevicesNotifier>(),
                                                                  &container_->get<ServerNotifier>()})
            connect(source, &Notifier::changed, this, &DevicesTabModel::rebuild);
        // The connections report later changes only, so the first content is fetched here.
        rebuild();
    } catch (...) {
        uiLog().severe(QStringLiteral("The devices tab cannot read the app's state"),
                       errorText(std::current_exception()));
        // Null turns the model off: rebuild() and the user's actions test it and return, even if a
        // notifier was already connected before the failure.
        container_ = nullptr;
    }
}

void DevicesTabModel::rebuild() {
    if (!container_)
        return;
    const QList<FavoriteDevice> &paired = container_->get<FavoriteDevicesNotifier>().state();
    // Server changes arrive here too, with the list unchanged, and after a drop rows_ may already
    // have the confirmed order. Comparing first spares the view a needless reload.
    if (paired != rows_) {
        rows_ = paired;
        Q_EMIT devicesChanged();
    }
    const QString alias = container_->get<DiscoveryService>().client().ownDevice().alias;
    if (alias != ownAlias_) {
        ownAlias_ = alias;
        Q_EMIT ownAliasChanged();
    }
}

QVariantList DevicesTabModel::devices() const {
    QVariantList out;
    for (const FavoriteDevice &record : rows_)
        out.append(QVariantMap{{QStringLiteral("id"), record.id},
                               {QStringLiteral("fingerprint"), record.fingerprint},
                               {QStringLiteral("name"), nameOf(record)},
                               {QStringLiteral("iconName"), deviceTypeIconName(record.deviceType)}});
    return out;
}

// Returns a copy, since rebuild() may replace rows_ while a dialog is open. An id that has left
// the list gives nullopt, and the callers then do nothing.
std::optional<FavoriteDevice> DevicesTabModel::rowById(const QString &id) const {
    for (const FavoriteDevice &record : rows_)
        if (record.id == id)
            return record;
    return std::nullopt;
}

void DevicesTabModel::onMove(int from, int to) {
    const int n = int(rows_.size());
    // `to` may equal n, the place after the last row, but `from` must name an existing row; an
    // empty list therefore rejects every move.
    if (!container_ || from < 0 || from >= n || to < 0 || to > n)
        return;
    const int target = reorderTarget(from, to);
    // Both edges of the row's own slot mean no move: from 2, positions 2 and 3 each give target 2.
    if (target == from)
        return;
    rows_.move(from, target);
    Q_EMIT devicesChanged();
    // The notifier gets the final index, as QList::move() did, not the drop position.
    detachTask(runMove(from, target), uiLog(), QStringLiteral("Reordering the paired devices"));
}

// Nothing of the model is touched after the co_await, so no QPointer is needed here.
QCoro::Task<> DevicesTabModel::runMove(int from, int to) {
    try {
        co_await container_->get<FavoriteDevicesNotifier>().moveFavorite(from, to);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not reorder the paired devices"),
                        errorText(std::current_exception()));
    }
}

void DevicesTabModel::editPairedDevice(const QString &id) {
    if (!container_)
        return;
    if (const std::optional<FavoriteDevice> record = rowById(id))
        detachTask(runEdit(*record), uiLog(), QStringLiteral("Editing a paired device"));
}

// The record is taken by value because the coroutine runs on after editPairedDevice() has
// returned; a reference to its local would dangle.
QCoro::Task<> DevicesTabModel::runEdit(FavoriteDevice record) {
    QPointer<DevicesTabModel> self(this);
    AppContainer &container = *container_;
    try {
        const QVariantMap properties{{QStringLiteral("record"), QVariant::fromValue(record)}};
        const QString source = QStringLiteral("devices/DeviceEditPage.qml");
        const std::optional<QVariant> result =
            co_await container.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        // A dialog left without a result changes nothing. The type is checked because value()
        // would hand back a default-constructed record for a variant it cannot convert.
        if (!self || !result || result->metaType() != QMetaType::fromType<FavoriteDevice>())
            co_return;
        // The dialog edited a copy: only its choices go onto the record as stored now, and not at all when
        // the device was paired again or unpaired meanwhile (its new pairing must not be reverted).
        const std::optional<FavoriteDevice> stored =
            co_await container.get<FavoriteDevicesNotifier>().applyUserChoices(
                result->value<FavoriteDevice>());
        if (!self)
            co_return;
        if (!stored) {
            container.get<SnackBarMessenger>().showErrorSnackBar(
                currentTranslations().devices().pairingChangedNotSaved());
            co_return;
        }
        // A running incoming session of that device gets the new permissions at once.
        co_await syncIncomingPermissions(container.get<WebcamSessionCoordinator>(), *stored);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not edit the paired device"),
                        errorText(std::current_exception()));
    }
}

void DevicesTabModel::confirmUnpairDevice(const QString &id) {
    if (!container_)
        return;
    if (const std::optional<FavoriteDevice> record = rowById(id))
        detachTask(runUnpair(*record), uiLog(), QStringLiteral("Unpairing a device"));
}

QCoro::Task<> DevicesTabModel::runUnpair(FavoriteDevice record) {
    QPointer<DevicesTabModel> self(this);
    AppContainer &container = *container_;
    try {
        const auto &texts = currentTranslations().records().deleting();
        const QVariantMap properties{
            {QStringLiteral("title"), texts.deleteNamedQuestion({.name = nameOf(record)})},
            {QStringLiteral("message"), texts.actionCannotBeUndone()}};
        const QString source = QStringLiteral("common/ConfirmDialog.qml");
        const std::optional<QVariant> answer =
            co_await container.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        // Only an answer that converts to true unpairs; a dismissed dialog ends here.
        if (!self || !answer || answer->toBool() != true)
            co_return;
        // Sessions and transfers with the peer end first, then it leaves the paired list.
        co_await unpairDevice(container, record);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not unpair the device"), errorText(std::current_exception()));
    }
}

void DevicesTabModel::editOwnDeviceName() {
    if (container_)
        detachTask(runRename(), uiLog(), QStringLiteral("Renaming this device"));
}

QCoro::Task<> DevicesTabModel::runRename() {
    QPointer<DevicesTabModel> self(this);
    AppContainer &container = *container_;
    // A copy, so the check after the dialog compares with the name the dialog started from, even
    // if the settings changed meanwhile.
    const SettingsState settings = container.get<SettingsNotifier>().state();
    const QVariantMap properties{{QStringLiteral("title"), currentTranslations().settings().deviceName()},
                                 {QStringLiteral("initialText"), settings.deviceName}};
    const QString source = QStringLiteral("settings/TextEditDialog.qml");
    // Declared outside the try block so it outlives it; opening the dialog and storing the name
    // fail separately, each with its own warning.
    std::optional<QVariant> result;
    try {
        result = co_await container.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not open the device name dialog"),
                        errorText(std::current_exception()));
        co_return;
    }
    if (!self || !result)
        co_return;
    const QString name = result->toString();
    // An empty or unchanged name is neither stored nor worth a server restart.
    if (name.isEmpty() || name == settings.deviceName)
        co_return;
    try {
        co_await container.get<SettingsNotifier>().setDeviceName(name);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not store the device name"),
                        errorText(std::current_exception()));
        // Without a stored name the server is not restarted.
        co_return;
    }
    if (!self)
        co_return;
    // The new name stays stored when the restart fails. The multicast listener carries no name: it keeps
    // running.
    co_await applyDeviceNameAndPort(container, self.data(), name, settings.port, false);
}
