/*
 * Works out which private IPv4 addresses this device has, orders them by how likely peers can
 * reach them, and publishes the list when it changes. A refresh subscribes to connectivity events
 * and recomputes at once; later events go through a single-shot timer that triggers the same
 * computation. The Wi-Fi address and the interface list come from replaceable sources, and a
 * source that throws counts as having returned nothing.
 */
#include "net/discovery/network_state_notifier.h"

#include "core/errors.h"
#include "net/discovery/connectivity_watcher.h"

#include <QFileInfo>
#include <QNetworkInterface>

#include <algorithm>
#include <array>

namespace {

// Strict dotted quad: four decimal parts of 1 to 3 digits, no leading zeros, each at most 255.
std::optional<std::array<int, 4>> parseIpv4(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> bytes{};
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts[i];
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return std::nullopt;
        // Checked before toInt, which would also accept a sign: "+5" must not pass as 5.
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        bytes[i] = part.toInt();
        if (bytes[i] > 255)
            return std::nullopt;
    }
    return bytes;
}

QStringList rankSorted(QStringList addresses, const std::optional<QString> &first) {
    const auto rank = [&first](const QString &address) {
        if (first && address == *first)
            return 10;
        return address.endsWith(QLatin1String(".1")) ? 0 : 1;
    };
    std::stable_sort(addresses.begin(), addresses.end(),
                     [&rank](const QString &a, const QString &b) { return rank(a) > rank(b); });
    return addresses;
}

QString listText(const QStringList &items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Second test for interfaces that Qt does not report as Wifi: on Linux, sysfs may show a
// "wireless" entry for them. Where that path does not exist the answer is false.
bool isWireless(const QString &interfaceName) {
    return QFileInfo::exists(QStringLiteral("/sys/class/net/") + interfaceName + QStringLiteral("/wireless"));
}

// Takes the first IPv4 address of the first wireless interface that has one. It may lie outside
// the private ranges; recomputeNetworkState filters that.
std::optional<QString> systemWifiIp() {
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (iface.type() != QNetworkInterface::Wifi && !isWireless(iface.name()))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
    }
    return std::nullopt;
}

// Yields one candidate per address, so an interface with several addresses appears several times.
// IPv6 and loopback entries are included here and dropped later by privateIpv4.
QList<NetworkInterfaceCandidate> systemInterfaces() {
    QList<NetworkInterfaceCandidate> candidates;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            candidates.append(
                {.address = entry.ip().toString(), .name = iface.name(), .index = iface.index()});
    return candidates;
}

} // namespace

bool privateIpv4(const QString &address) {
    const auto bytes = parseIpv4(address);
    if (!bytes)
        return false;
    const int a = (*bytes)[0];
    const int b = (*bytes)[1];
    return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

QStringList sortLocalIps(const QStringList &addresses, const std::optional<QString> &preferred) {
    if (!preferred)
        return rankSorted(addresses, std::nullopt);
    if (addresses.isEmpty())
        return {*preferred};
    // Starting with preferred keeps it in the result even if the interface list lacks it, and the
    // contains check removes duplicates.
    QStringList list{*preferred};
    for (const QString &address : addresses)
        if (!list.contains(address))
            list.append(address);
    // A ".1" address is usually this device acting as the gateway (a hotspot): peers rarely reach it.
    const bool gateway = preferred->endsWith(QLatin1String(".1"));
    return rankSorted(list, gateway ? std::nullopt : preferred);
}

NetworkStateSources NetworkStateSources::system() {
    return NetworkStateSources{
        .wifiIp = systemWifiIp,
        .interfaces = systemInterfaces,
        .subscribe = []() -> std::unique_ptr<ConnectivityWatcher> {
            return std::make_unique<NetlinkConnectivityWatcher>();
        },
    };
}

NetworkStateNotifier::NetworkStateNotifier(NetworkStateSources sources, std::chrono::milliseconds debounce,
                                           QObject *parent)
    : StateNotifier(NetworkState{}, parent), sources_(std::move(sources)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounce);
    connect(&debounce_, &QTimer::timeout, this, &NetworkStateNotifier::recomputeNetworkState);
}

NetworkStateNotifier::~NetworkStateNotifier() = default;

std::unique_ptr<NetworkStateNotifier> NetworkStateNotifier::create(AppContainer &) {
    return std::make_unique<NetworkStateNotifier>(NetworkStateSources::system());
}

void NetworkStateNotifier::refreshNetworkState() {
    // Subscribing comes first, so a change that happens during the computation below still raises
    // an event and a later recomputation.
    ensureConnectivityListener();
    recomputeNetworkState();
}

void NetworkStateNotifier::ensureConnectivityListener() {
    // An existing watcher is kept, so repeated refreshes do not subscribe or connect twice.
    if (watcher_)
        return;
    try {
        watcher_ = sources_.subscribe();
    } catch (const std::exception &e) {
        // Without events the state still follows every refresh (start, wake); the next one tries again.
        log_.warning(QStringLiteral("Failed to watch network changes"), QString::fromUtf8(e.what()));
        return;
    }
    // Each event restarts the timer: a burst of changes yields one computation after the last of them.
    connect(watcher_.get(), &ConnectivityWatcher::connectivityChanged, &debounce_,
            qOverload<>(&QTimer::start));
}

void NetworkStateNotifier::recomputeNetworkState() {
    std::optional<QString> wifi;
    try {
        wifi = sources_.wifiIp();
    } catch (const std::exception &e) {
        log_.warning(QStringLiteral("Failed to get wifi IP"), QString::fromUtf8(e.what()));
    }
    // sortLocalIps inserts the preferred address without checking its range, so a public one has
    // to be dropped here.
    if (wifi && !privateIpv4(*wifi))
        wifi.reset();

    QList<NetworkInterfaceCandidate> candidates;
    try {
        candidates = sources_.interfaces();
    } catch (const std::exception &e) {
        log_.log(LogLevel::Info, QStringLiteral("Failed to get network interfaces"),
                 QString::fromUtf8(e.what()));
    }
    QStringList privateIps;
    for (const NetworkInterfaceCandidate &candidate : candidates)
        if (privateIpv4(candidate.address))
            privateIps.append(candidate.address);

    const QStringList localIps = sortLocalIps(privateIps, wifi);
    sweepAddresses_ = localIps; // the same list, kept apart for the scans
    log_.info(QStringLiteral("Network state: ") + listText(localIps) + QStringLiteral(", legacy scan: ") +
              listText(sweepAddresses_));
    // The initialized test lets the first computation publish even when it finds no address, which
    // tells "none found" from "not computed yet". The comparison depends on order, so a mere
    // change of preference is published too.
    if (state().initialized && state().localIps == localIps)
        return;
    setState(NetworkState{.localIps = localIps, .initialized = true});
}
