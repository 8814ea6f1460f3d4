/*
 * Turns a typed address into a device and starts pairing with it. submit parses the text and
 * either fails at once or marks the model busy and detaches lookUp, which probes the address. A
 * device found closes the dialog and goes on to startPairing; an error or no answer ends in fail,
 * which frees the dialog for another try.
 */
#include "ui/devices/address_dialog_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/discovery/address_scan.h"
#include "net/discovery/discovery_service.h"
#include "ui/devices/add_device_model.h"
#include "ui/shell/navigator.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

} // namespace

std::optional<AddressInput> parseAddressInput(const QString &typed, int defaultPort) {
    const QStringList parts = typed.split(QLatin1Char(':'));
    // split returns at least one part, even for an empty text, so the first index is always valid.
    const std::optional<quint32> host = ipv4ToInt(parts[0]);
    if (!host)
        return std::nullopt;
    int port = defaultPort;
    // A number there is the port, also one no device can listen on (that lookup fails, as an unreachable
    // port would); anything else keeps the setting.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (parts.size() > 1 && integer.match(parts[1]).hasMatch()) {
        bool ok = false;
        const qlonglong value = parts[1].toLongLong(&ok, 10);
        // ok is false for digits too long for 64 bits, which the pattern above lets through.
        if (!ok || value < 1 || value > 65535)
            return std::nullopt;
        port = int(value);
    }
    // Checks the default port too, which has not been through the range test above.
    if (port < 1 || port > 65535)
        return std::nullopt;
    return AddressInput{intToIpv4(*host), quint16(port)};
}

AddressDialogModel::AddressDialogModel(QObject *parent)
    : QObject(parent), container_(AppContainer::global()) {
    try {
        if (container_)
            connect(&container_->get<SettingsNotifier>(), &Notifier::changed, this,
                    &AddressDialogModel::defaultPortChanged);
    } catch (...) {
        uiLog().severe(QStringLiteral("The address dialog cannot read the app's state"),
                       errorText(std::current_exception()));
        container_ = nullptr;
    }
}

int AddressDialogModel::defaultPort() const {
    return container_ ? container_->get<SettingsNotifier>().state().port : SettingsState::defaultPort;
}

// Signals only real changes: since failed_ is never reset, a second failure announces just the end
// of busy.
void AddressDialogModel::fail() {
    if (busy_) {
        busy_ = false;
        Q_EMIT busyChanged();
    }
    if (!failed_) {
        failed_ = true;
        Q_EMIT failedChanged();
    }
}

void AddressDialogModel::submit(const QString &typed) {
    if (typed.isEmpty() || busy_)
        return;
    const std::optional<AddressInput> address = parseAddressInput(typed, defaultPort());
    // Anything but a plain address would leave the lookup to a resolver: nothing is sent for it.
    if (!address || !container_) {
        fail();
        return;
    }
    // Set before lookUp is called, because the coroutine runs at once up to its first wait and may
    // already reach fail().
    busy_ = true;
    Q_EMIT busyChanged();
    detachTask(lookUp(*address), uiLog(), QStringLiteral("Address lookup"));
}

QCoro::Task<> AddressDialogModel::lookUp(AddressInput address) {
    // The dialog can close during the probe. The container is therefore taken from the member now,
    // and afterwards the model is reached only through this guarded pointer.
    QPointer<AddressDialogModel> self(this);
    AppContainer &container = *container_;
    std::optional<Device> device;
    try {
        device = co_await container.get<DiscoveryService>().client().probePeerInfo(
            true, address.host, address.port, std::nullopt);
    } catch (...) {
        uiLog().warning(QStringLiteral("Address lookup failed: ") + errorText(std::current_exception()));
    }
    // The dialog was closed meanwhile.
    if (!self)
        co_return;
    if (!device) {
        self->fail();
        co_return;
    }
    // busy_ stays set on success, so a further submit is ignored while the dialog closes. Unlike a
    // tap in the nearby list, this pairing asks for confirmation.
    container.get<Navigator>().cancelRoute(self->routeId_);
    startPairing(container, *device, true);
}
