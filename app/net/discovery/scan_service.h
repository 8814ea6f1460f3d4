#pragma once

#include "core/logging.h"
#include "core/model/favorite_device.h"
#include "net/network_log_notifier.h"

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppContainer;
class NearbyDevicesNotifier;

// The scan settings as one pass reads them.
struct ScanSettings {
    int port = 41291;
    bool multicastScan = true;
    bool mdnsScan = true;
    bool fullNetScan = true;
    std::optional<QString> scanIpRange;
};

// Everything a scan pass reads or calls outside the nearby list. Every member must be set.
struct ScanServices {
    std::function<bool()> serverRunning;
    std::function<ScanSettings()> settings;
    std::function<QList<FavoriteDevice>()> favorites;
    // The local addresses whose /24 subnets a full scan sweeps.
    std::function<QStringList()> sweepAddresses;
    std::function<QCoro::Task<>()> startMdnsBrowse;
    NetworkLogSink addNetworkLog;
    std::function<bool()> isDesktop;
};

// Runs discovery passes on request: the smart scan and the quick scan.
class ScanService : public QObject {
    Q_OBJECT
public:
    static constexpr auto settleDelay = std::chrono::milliseconds(750);

    ScanService(NearbyDevicesNotifier &nearby, ScanServices services, QObject *parent = nullptr);
    static std::unique_ptr<ScanService> create(AppContainer &container);

    // Never fail: a failure is logged to the network log.
    QCoro::Task<> runSmartScan(bool quick = false, bool force = false);
    QCoro::Task<> runQuickScan(bool force = false);

private:
    QCoro::Task<> smartScanBody(bool quick, bool force);
    QCoro::Task<> sweepSubnets(QStringList excluded, quint16 port, QStringList subnets);

    NearbyDevicesNotifier &nearby_;
    ScanServices services_;
    Logger log_{QStringLiteral("Scan")};
};
