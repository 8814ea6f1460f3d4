/*
 * Tears local-network discovery down and brings it up again, one pass at a time. Requests raise a
 * counter, and the loop in runNetworkRestarts repeats passes until it has handled the latest
 * value. All requests made during a run share one Completer. Each coroutine holds a QPointer to
 * the object and checks it after an await before touching members again, because the object may be
 * destroyed while it is suspended.
 */
#include "net/discovery/network_services_restart.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/discovery/mdns_control.h"
#include "net/discovery/multicast_control.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/server_notifier.h"

#include <QPointer>

NetworkServicesRestart::NetworkServicesRestart(NetworkRestartServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.mdns || !services_.multicast || !services_.refreshKnownDevices || !services_.serverPort ||
        !services_.discoverable || !services_.mdnsScan || !services_.multicastScan)
        throw StateError(QStringLiteral("NetworkServicesRestart: a service is missing"));
}

NetworkServicesRestart::~NetworkServicesRestart() = default;

std::unique_ptr<NetworkServicesRestart> NetworkServicesRestart::create(AppContainer &container) {
    NearbyDevicesNotifier &nearby = container.get<NearbyDevicesNotifier>();
    ServerNotifier &server = container.get<ServerNotifier>();
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    // The lambdas read server, list and settings state at each call, so a pass sees current
    // values. They hold references and raw pointers, so these services must outlive the returned
    // object.
    return std::make_unique<NetworkServicesRestart>(NetworkRestartServices{
        .mdns = &container.get<MdnsControl>(),
        .multicast = &container.get<MulticastControl>(),
        .refreshKnownDevices = [&nearby] { return nearby.refreshKnownDevices(); },
        .serverPort = [&server]() -> std::optional<quint16> {
            if (const auto &s = server.state())
                return static_cast<quint16>(s->port);
            return std::nullopt;
        },
        .discoverable = [&nearby] { return nearby.state().discoverable; },
        .mdnsScan = [&settings] { return settings.state().mdnsScan; },
        .multicastScan = [&settings] { return settings.state().multicastScan; },
    });
}

Completer<> NetworkServicesRestart::requestNetworkRestart() {
    ++requests_;
    if (running_)
        return *running_;
    Completer<> done;
    running_ = done;
    // Never fails: its outcome goes to `done`.
    detachTask(runNetworkRestarts(done), log_, QStringLiteral("Network restart"));
    // Returns the local handle, not *running_: the coroutine starts at once and may already have
    // finished and reset running_.
    return done;
}

QCoro::Task<> NetworkServicesRestart::runNetworkRestarts(Completer<> done) {
    QPointer<NetworkServicesRestart> self(this);
    // requests_ is at least 1 here, so -1 guarantees a first pass. If requests 2 and 3 arrive
    // during the pass for 1, handled becomes 1 and one more pass runs with current = 3: three
    // requests, two passes.
    qint64 handled = -1;
    while (handled != requests_) {
        const qint64 current = requests_;
        std::exception_ptr failure;
        try {
            co_await restartNetworkServices();
        } catch (...) {
            failure = std::current_exception();
        }
        // Must come before requests_ is read. The coroutine's own copy of done still lets waiters
        // finish when the object is gone.
        if (!self) {
            failure ? done.completeError(failure) : done.complete();
            co_return;
        }
        // A failure is dropped when a newer request is pending: the next pass answers it.
        if (failure && requests_ == current) {
            running_.reset();
            done.completeError(failure);
            co_return;
        }
        handled = current;
    }
    // Cleared before completing, so that a caller who reacts by requesting again starts a new run
    // instead of receiving the finished Completer.
    running_.reset();
    done.complete();
}

QCoro::Task<> NetworkServicesRestart::restartNetworkServices() {
    QPointer<NetworkServicesRestart> self(this);
    MdnsControl *mdns = services_.mdns;
    co_await mdns->stopMdnsAdvertise();
    if (!self)
        co_return;
    co_await mdns->stopMdnsBrowse();
    if (!self)
        co_return;
    const bool started = co_await restartMulticastListener();
    if (!self)
        co_return;
    // With the listener on, restartMulticastListener does its own refresh if a server runs;
    // refreshing here only otherwise avoids doing it twice.
    if (!started) {
        co_await services_.refreshKnownDevices();
        if (!self)
            co_return;
    }
    // Read after the awaits, since the server may have stopped or changed port meanwhile. If any
    // condition fails, mDNS stays stopped.
    const std::optional<quint16> port = services_.serverPort();
    if (port && services_.discoverable() && services_.mdnsScan()) {
        co_await mdns->startMdnsAdvertise(*port);
        if (!self)
            co_return;
        co_await mdns->startMdnsBrowse();
    }
}

QCoro::Task<bool> NetworkServicesRestart::restartMulticastListener() {
    QPointer<NetworkServicesRestart> self(this);
    MulticastControl *multicast = services_.multicast;
    multicast->clearInterfaceCache();
    if (!services_.discoverable() || !services_.multicastScan()) {
        co_await multicast->stopMulticastListener();
        co_return false;
    }
    co_await multicast->startMulticastListener();
    if (!self)
        co_return true;
    if (services_.serverPort()) {
        co_await services_.refreshKnownDevices();
        if (!self)
            co_return true;
        // One datagram, not awaited: the restart does not wait for the network.
        detachTask(multicast->sendMulticastAnnouncement(false, true, false), log_,
                   QStringLiteral("Multicast announcement"));
    }
    co_return true;
}
