#pragma once

#include "core/logging.h"
#include "core/model/network_state.h"
#include "core/notifier.h"

#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppContainer;
class ConnectivityWatcher;

// One address of one network interface.
struct NetworkInterfaceCandidate {
    QString address;
    QString name;
    int index = 0;
};

// A dotted-quad IPv4 address in 10/8, 172.16/12 or 192.168/16.
bool privateIpv4(const QString &address);

// Orders this device's addresses: the preferred (Wi-Fi) address first unless it ends in ".1", addresses
// ending in ".1" last, the rest in their input order. With a preferred address duplicates are dropped.
QStringList sortLocalIps(const QStringList &addresses, const std::optional<QString> &preferred);

// What the network state reads from the system. Each query throws on failure.
struct NetworkStateSources {
    std::function<std::optional<QString>()> wifiIp;
    std::function<QList<NetworkInterfaceCandidate>()> interfaces;
    // Opens the subscription to connectivity changes.
    std::function<std::unique_ptr<ConnectivityWatcher>()> subscribe;

    // The interfaces as the system lists them, the Wi-Fi address from the wireless interface, the
    // kernel's change events.
    static NetworkStateSources system();
};

// This device's private IPv4 addresses, recomputed on request and after connectivity changes settle.
// Only a changed list publishes a new state.
class NetworkStateNotifier : public StateNotifier<NetworkState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounceDelay{400};

    // debounce: the quiet time after the last connectivity event; tests lengthen it.
    explicit NetworkStateNotifier(NetworkStateSources sources,
                                  std::chrono::milliseconds debounce = debounceDelay,
                                  QObject *parent = nullptr);
    ~NetworkStateNotifier() override;
    static std::unique_ptr<NetworkStateNotifier> create(AppContainer &container);

    // Subscribes to connectivity changes (once) and computes the state.
    void refreshNetworkState();
    // Computes the state; what the debounced connectivity events run.
    void recomputeNetworkState();

    // The addresses whose /24 subnets the smart scan sweeps; set by every computation.
    const QStringList &sweepAddresses() const { return sweepAddresses_; }
    bool subscribed() const { return watcher_ != nullptr; }
    bool recomputePending() const { return debounce_.isActive(); }

private:
    void ensureConnectivityListener();

    NetworkStateSources sources_;
    Logger log_{QStringLiteral("NetworkInfo")};
    QStringList sweepAddresses_;
    std::unique_ptr<ConnectivityWatcher> watcher_;
    QTimer debounce_;
};
