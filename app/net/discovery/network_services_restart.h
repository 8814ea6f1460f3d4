#pragma once

#include "core/completer.h"
#include "core/logging.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class MdnsControl;
class MulticastControl;

// What the restart drives and reads. Every member must be set.
struct NetworkRestartServices {
    MdnsControl *mdns = nullptr;
    MulticastControl *multicast = nullptr;
    std::function<QCoro::Task<>()> refreshKnownDevices;
    // The running server's port; none while no server runs.
    std::function<std::optional<quint16>()> serverPort;
    // Whether the nearby list is discoverable.
    std::function<bool()> discoverable;
    std::function<bool()> mdnsScan;
    std::function<bool()> multicastScan;
};

// Restarts discovery (mDNS, the multicast listener, the nearby list, the announcement) when the network
// may have changed. Requests arriving while a restart runs are merged into one more pass.
class NetworkServicesRestart : public QObject {
    Q_OBJECT
public:
    // Fails with StateError when a service is missing.
    explicit NetworkServicesRestart(NetworkRestartServices services, QObject *parent = nullptr);
    ~NetworkServicesRestart() override;
    static std::unique_ptr<NetworkServicesRestart> create(AppContainer &container);

    // Every request is followed by at least one full pass that starts after it. While a restart runs, its
    // result is shared by every caller; a failure reaches them unless a newer request is pending.
    Completer<> requestNetworkRestart();
    bool running() const { return running_.has_value(); }

    // One pass: stop mDNS, restart the multicast listener, refresh the nearby list when the listener is
    // off, then advertise and browse again when a discoverable server runs.
    QCoro::Task<> restartNetworkServices();
    // True when the listener was started, false when it was stopped.
    QCoro::Task<bool> restartMulticastListener();

private:
    QCoro::Task<> runNetworkRestarts(Completer<> done);

    NetworkRestartServices services_;
    Logger log_{QStringLiteral("Discovery")};
    qint64 requests_ = 0;
    std::optional<Completer<>> running_;
};
