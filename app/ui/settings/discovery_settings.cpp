/*
 * Carries the port and discovery settings from storage into a dialog and back. The editing flow
 * copies the current settings into the dialog's properties, waits for its route to return, turns
 * the returned map into typed input and stores it field by field. The dialog's model only holds
 * the edits; submitting pops them as a map, and that resumes the waiting flow. Storing takes
 * several waits during which the app may shut down, so the settings object is looked at again
 * after each one.
 */
#include "ui/settings/discovery_settings.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/address_scan.h"
#include "ui/common/port_text.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"

#include <QPointer>
#include <QStringList>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// The same keys name the properties the dialog opens with and the entries of the map it returns.
// An entry under another key is not an error on the way back: it reads as an empty text or false.
const QString portKey = QStringLiteral("port");
const QString groupKey = QStringLiteral("multicastGroup");
const QString rangeKey = QStringLiteral("scanIpRange");
const QString multicastKey = QStringLiteral("multicastScan");
const QString mdnsKey = QStringLiteral("mdnsScan");
const QString fullNetKey = QStringLiteral("fullNetScan");

// Catches its own failures because saveDiscoverySettings also calls it from a catch block, where a
// second exception would escape a task that must not fail.
void showError(AppContainer &container, const QString &message) {
    try {
        container.get<SnackBarMessenger>().showErrorSnackBar(message);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not show a message: ") + errorText(std::current_exception()));
    }
}

} // namespace

QVariantMap DiscoverySettingsInput::toMap() const {
    return {{portKey, portText},           {groupKey, groupText}, {rangeKey, rangeText},
            {multicastKey, multicastScan}, {mdnsKey, mdnsScan},   {fullNetKey, fullNetScan}};
}

std::optional<DiscoverySettingsInput> DiscoverySettingsInput::fromMap(const QVariant &value) {
    // Checked before the conversion: toMap() makes an empty map of an unrelated type, which would
    // then be stored as blank fields and switches turned off.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    return DiscoverySettingsInput{.portText = map.value(portKey).toString(),
                                  .groupText = map.value(groupKey).toString(),
                                  .rangeText = map.value(rangeKey).toString(),
                                  .multicastScan = map.value(multicastKey).toBool(),
                                  .mdnsScan = map.value(mdnsKey).toBool(),
                                  .fullNetScan = map.value(fullNetKey).toBool()};
}

MulticastGroupInput parseMulticastGroupText(const QString &text) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    // split() returns at least one part even for an empty text, so parts[0] exists. "a:5000:x"
    // gives group "a" and port 5000; "a" and "a:70000" both give group "a" without a port.
    MulticastGroupInput out{.group = parts[0], .port = std::nullopt};
    if (parts.size() > 1)
        out.port = parsePortText(parts[1]);
    return out;
}

QCoro::Task<std::optional<int>> saveDiscoverySettings(AppContainer &container, DiscoverySettingsInput input) {
    try {
        QPointer<SettingsNotifier> settings(&container.get<SettingsNotifier>());
        const std::optional<int> typedPort = parsePortText(input.portText.trimmed());
        // With 5000 stored, "abc" gives 5000, which is stored again and returned, so the caller
        // gets a usable port either way.
        const int port = typedPort.value_or(settings->state().port);
        const MulticastGroupInput group = parseMulticastGroupText(input.groupText);
        const QString range = input.rangeText.trimmed();
        // An empty range is valid and clears the stored one; only a text that does not parse is
        // held back below.
        const bool rangeValid = range.isEmpty() || parseIpRange(range).has_value();
        // Every argument is a named local: g++ 12 destroys temporaries of a co_await expression twice.
        const QString multicastGroup = group.group;
        const std::optional<int> multicastPort = group.port;
        const std::optional<QString> storedRange =
            range.isEmpty() ? std::nullopt : std::optional<QString>(range);

        // Each store may wait; the app may be closing meanwhile.
        co_await settings->setPort(port);
        // The QPointer turns null if the notifier is destroyed during the wait before, so each
        // further store tests it first.
        if (settings)
            co_await settings->setMulticastGroup(multicastGroup);
        if (settings)
            co_await settings->setMulticastPort(multicastPort);
        if (settings)
            co_await settings->setMulticastScan(input.multicastScan);
        if (settings)
            co_await settings->setMdnsScan(input.mdnsScan);
        if (settings)
            co_await settings->setFullNetScan(input.fullNetScan);
        if (settings && rangeValid)
            co_await settings->setScanIpRange(storedRange);
        // The settings went away midway: stores already made stay, and no message is shown for an
        // app that is closing.
        if (!settings)
            co_return std::nullopt;

        // Bad input is reported only after the stores, so one wrong field does not keep the others
        // from being saved.
        if (!typedPort) {
            uiLog().info(QStringLiteral("Port \"%1\" is not a port; %2 kept").arg(input.portText).arg(port));
            showError(container, currentTranslations().portAndDiscovery().invalidPort());
        }
        if (!rangeValid)
            showError(container, currentTranslations().networkScan().invalidIpRange());
        co_return port;
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not save the discovery settings: ") +
                        errorText(std::current_exception()));
        // The failure may come from the shutdown itself, when the snack bar service can no longer
        // be asked for.
        if (!container.isDisposed())
            showError(container, currentTranslations().settings().couldNotSaveSettings());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> editDiscoverySettings(AppContainer &container) {
    const SettingsState state = container.get<SettingsNotifier>().state();
    QString group = state.multicastGroup;
    // Joins what parseMulticastGroupText splits: group "a" with port 5000 is shown as "a:5000",
    // and without a port as "a".
    if (state.multicastPort)
        group += QLatin1Char(':') + QString::number(*state.multicastPort);
    const QVariantMap properties{{portKey, state.port},
                                 {groupKey, group},
                                 {rangeKey, state.scanIpRange.value_or(QString())},
                                 {multicastKey, state.multicastScan},
                                 {mdnsKey, state.mdnsScan},
                                 {fullNetKey, state.fullNetScan}};
    const QString source = QStringLiteral("settings/DiscoverySettingsDialog.qml");
    const std::optional<QVariant> result =
        co_await container.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
    // Cancelled, or the navigator went with the app.
    if (!result)
        co_return std::nullopt;
    const std::optional<DiscoverySettingsInput> input = DiscoverySettingsInput::fromMap(*result);
    // A result that is not a map counts as a cancel.
    if (!input)
        co_return std::nullopt;
    co_return co_await saveDiscoverySettings(container, *input);
}

DiscoverySettingsDialogModel::DiscoverySettingsDialogModel(QObject *parent) : QObject(parent) {}

DiscoverySettingsInput DiscoverySettingsDialogModel::input() const {
    return DiscoverySettingsInput{.portText = portText_,
                                  .groupText = groupText_,
                                  .rangeText = rangeText_,
                                  .multicastScan = multicastScan_,
                                  .mdnsScan = mdnsScan_,
                                  .fullNetScan = fullNetScan_};
}

void DiscoverySettingsDialogModel::submit() {
    try {
        // Popping the route completes the push() that editDiscoverySettings waits on; without a
        // container there is no route to close.
        if (AppContainer *container = AppContainer::global())
            container->get<Navigator>().pop(input().toMap());
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not close the discovery settings: ") +
                        errorText(std::current_exception()));
    }
}
