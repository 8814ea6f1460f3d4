/*
 * Runs discovery passes over the nearby list, using only the functions in ScanServices for
 * settings, favorites and system facts. A smart pass goes step by step from known devices through
 * mDNS, announcement and favorites to an address range or whole subnets, and holds the scanning
 * flag meanwhile. A quick pass re-checks known devices, optionally favorites, and announces. Both
 * are coroutines that can outlive the service, so after a wait they test a QPointer before
 * touching members again.
 */
#include "net/discovery/scan_service.h"

#include "core/app_container.h"
#include "core/bounded_task_runner.h"
#include "core/errors.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "net/discovery/address_scan.h"
#include "net/discovery/mdns_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_state_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/server_notifier.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <algorithm>

// Checks services_, not the parameter, which has been moved from by then. A missing function thus
// fails construction instead of throwing in the middle of a pass.
ScanService::ScanService(NearbyDevicesNotifier &nearby, ScanServices services, QObject *parent)
    : QObject(parent), nearby_(nearby), services_(std::move(services)) {
    const ScanServices &s = services_;
    if (!s.serverRunning || !s.settings || !s.favorites || !s.sweepAddresses || !s.startMdnsBrowse ||
        !s.addNetworkLog || !s.isDesktop)
        throw StateError(QStringLiteral("ScanService is missing a service"));
}

QCoro::Task<> ScanService::runSmartScan(bool quick, bool force) {
    QPointer<ScanService> self(this);
    QPointer<NearbyDevicesNotifier> nearby(&nearby_);
    if (!services_.serverRunning() || nearby_.state().scanningNow)
        co_return;
    // Set before the first suspension, so a second call arriving during the pass sees the flag and
    // returns.
    nearby_.setScanningNow(true);
    try {
        co_await smartScanBody(quick, force);
    } catch (...) {
        if (self)
            self->services_.addNetworkLog(QStringLiteral("[Scan] Smart scan failed: ") +
                                          errorText(std::current_exception()));
    }
    // Reached after success and failure alike, since the catch swallows the exception. The
    // notifier has its own guard because the flag must be cleared even if this service is gone.
    if (nearby)
        nearby->setScanningNow(false);
}

QCoro::Task<> ScanService::smartScanBody(bool quick, bool force) {
    QPointer<ScanService> self(this);
    if (!quick)
        co_await nearby_.refreshKnownDevices(true);
    if (!self)
        co_return;
    // One snapshot serves the rest of the pass; settings changed during later waits apply to the
    // next one.
    const ScanSettings settings = services_.settings();
    if (settings.mdnsScan) {
        // The copy lives in this coroutine's frame. A coroutine lambda reads its captures from the
        // closure, which would vanish with services_ if the service died during the wait.
        auto browse = services_.startMdnsBrowse;
        co_await browse();
        if (!self)
            co_return;
    }
    if (settings.multicastScan)
        nearby_.announceIfEnabled(quick || force, true);
    if (settings.mdnsScan || settings.multicastScan) {
        co_await QCoro::sleepFor(settleDelay);
        if (!self)
            co_return;
    }
    QList<FavoriteDevice> favorites = services_.favorites();
    co_await nearby_.probeFavorites(favorites);
    if (!self || !settings.fullNetScan)
        co_return;

    const quint16 port = quint16(settings.port);
    QStringList excluded;
    // Favorites are read again because probing suspended: pairings or addresses may have changed
    // since the list above was taken.
    for (const FavoriteDevice &favorite : services_.favorites())
        excluded.append(favorite.ip);
    // A range that reports false falls through to the subnet sweep. A quick pass may scan the
    // range but skips the sweep.
    bool usedRange = false;
    if (settings.scanIpRange) {
        usedRange = co_await nearby_.scanIpRange(excluded, port, *settings.scanIpRange);
        if (!self)
            co_return;
    }
    const QStringList subnets = groupBySubnet(services_.sweepAddresses());
    if (!usedRange && !quick && !subnets.isEmpty())
        co_await sweepSubnets(excluded, port, subnets);
}

// subnets must not be empty, since the desktop branch divides by its size. There 2 subnets get 85
// probes each (128 capped), 4 get 64 each, and the floor of 1 prevents a limit of 0. Elsewhere
// subnets run one after another with the default limit.
QCoro::Task<> ScanService::sweepSubnets(QStringList excluded, quint16 port, QStringList subnets) {
    if (!services_.isDesktop()) {
        QPointer<ScanService> self(this);
        for (const QString &local : subnets) {
            co_await nearby_.subnetScanForInterface(excluded, local, port);
            if (!self)
                co_return;
        }
        co_return;
    }
    // All at once, sharing 256 probes in flight (at most 85 each).
    const int limit = std::min(85, std::max(256 / int(subnets.size()), 1));
    using Runner = BoundedTaskRunner<bool>;
    std::vector<Runner::TaskFactory> sweeps;
    for (const QString &local : subnets) {
        // Everything is passed as a parameter, not captured: parameters are copied into the
        // coroutine frame and stay valid even if the closure is destroyed first.
        auto sweep = [](QPointer<NearbyDevicesNotifier> nearby, QStringList excluded, QString local,
                        quint16 port, int limit) -> QCoro::Task<bool> {
            if (nearby)
                co_await nearby->subnetScanForInterface(excluded, local, port, limit);
            co_return true;
        };
        sweeps.emplace_back([sweep, nearby = QPointer(&nearby_), excluded, local, port, limit] {
            return sweep(nearby, excluded, local, port, limit);
        });
    }
    // Taken before the vector is moved into start().
    const int count = int(sweeps.size());
    Runner runner;
    runner.start(count, std::move(sweeps));
    while (co_await runner.next()) {
    }
}

// Tests the scanning flag but does not set it, so a quick pass gives way to a running smart pass
// without blocking one that starts later.
QCoro::Task<> ScanService::runQuickScan(bool force) {
    QPointer<ScanService> self(this);
    if (!services_.serverRunning() || nearby_.state().scanningNow)
        co_return;
    try {
        co_await nearby_.refreshKnownDevices(true);
        if (self && force) {
            QList<FavoriteDevice> favorites = self->services_.favorites();
            co_await self->nearby_.probeFavorites(favorites);
        }
        if (self && self->services_.settings().multicastScan)
            self->nearby_.announceIfEnabled(true, false);
    } catch (...) {
        if (self)
            self->services_.addNetworkLog(QStringLiteral("[Scan] Quick scan failed: ") +
                                          errorText(std::current_exception()));
    }
}

// The lambdas hold references to the container and its notifiers, so these must outlive the
// service. MdnsService is looked up when a browse starts, not here.
std::unique_ptr<ScanService> ScanService::create(AppContainer &container) {
    NearbyDevicesNotifier &nearby = container.get<NearbyDevicesNotifier>();
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    ServerNotifier &server = container.get<ServerNotifier>();
    FavoriteDevicesNotifier &favorites = container.get<FavoriteDevicesNotifier>();
    NetworkLogNotifier &log = container.get<NetworkLogNotifier>();
    ScanServices services;
    services.serverRunning = [&server] { return server.state().has_value(); };
    services.settings = [&settings] {
        const SettingsState &s = settings.state();
        return ScanSettings{s.port, s.multicastScan, s.mdnsScan, s.fullNetScan, s.scanIpRange};
    };
    services.favorites = [&favorites] { return favorites.state(); };
    NetworkStateNotifier &network = container.get<NetworkStateNotifier>();
    services.sweepAddresses = [&network] { return network.sweepAddresses(); };
    services.startMdnsBrowse = [&container]() -> QCoro::Task<> {
        co_await container.get<MdnsService>().startMdnsBrowse();
    };
    services.addNetworkLog = [&log](const QString &line) { log.addNetworkLog(line); };
    services.isDesktop = [] { return isDesktop(); };
    return std::make_unique<ScanService>(nearby, std::move(services));
}
