#pragma once

#include "core/bounded_task_runner.h"
#include "core/completer.h"
#include "core/logging.h"
#include "core/model/favorite_device.h"
#include "core/model/nearby_devices_state.h"
#include "core/notifier.h"
#include "net/network_log_notifier.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

// Where a sighting of a peer came from.
class AppContainer;

enum class PresenceSource { udp, mdns };

template <> struct EnumNames<PresenceSource> {
    static constexpr const char *typeName = "_PresenceSource";
    static constexpr std::array names{"udp", "mdns"};
};

// Everything the nearby-device list calls outside itself. The container wires the real services; tests
// hand in fakes. Every member must be set.
struct NearbyDeviceServices {
    // GET of the peer's info route; nothing on any failure.
    std::function<QCoro::Task<std::optional<Device>>(bool announce, QString ip, quint16 port,
                                                     std::optional<QString> expectedFingerprint)>
        probePeerInfo;
    // POST of the peer's hello route; nothing on any failure.
    std::function<QCoro::Task<std::optional<Device>>(std::optional<QString> expectedFingerprint, QString ip,
                                                     quint16 port)>
        sendHello;
    // Updates the paired device with that fingerprint, if any.
    std::function<QCoro::Task<>(QString fingerprint, QString alias, QString ip, qint64 port)>
        refreshFavoriteEndpoint;
    // Whether this device's server runs (a ServerState is present).
    std::function<bool()> serverRunning;
    // Fingerprints of the peers of the current outgoing and incoming webcam sessions, in lower case.
    std::function<QSet<QString>()> activeSessionFingerprints;
    std::function<QCoro::Task<>(bool burst, bool force, bool exit)> sendMulticastAnnouncement;
    NetworkLogSink addNetworkLog;
    // Local time in microseconds.
    std::function<int64_t()> clockMicros;
    std::function<bool()> isDesktop;
};

// What the list remembers per peer fingerprint to decide when to probe it and when to drop it.
// Times are clockMicros values.
struct HeartbeatRecord {
    std::optional<int64_t> lastSuccess;
    std::optional<int64_t> lastSeenByUdp;
    std::optional<int64_t> lastSeenByMdns;
    std::optional<int64_t> lastProbe;
    int failures = 0;

    // The later of the two sightings.
    std::optional<int64_t> latestSighting() const;
};

// One result of probeDevicesConcurrently.
struct DeviceProbeResult {
    Device device;
    QString ip;
    std::optional<Device> answer;
};

// The devices found on the local network, kept fresh by a heartbeat that re-probes them.
class NearbyDevicesNotifier : public StateNotifier<NearbyDevicesState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds heartbeatInterval{15000};
    static constexpr std::chrono::milliseconds followUpDelay{2000};

    // Starts the heartbeat timer. Fails with StateError when a service is missing.
    explicit NearbyDevicesNotifier(NearbyDeviceServices services, QObject *parent = nullptr);
    // Wired to the discovery client, the paired devices, the server and the network log.
    static std::unique_ptr<NearbyDevicesNotifier> create(AppContainer &container);
    // Stops the timers and cancels every sweep.
    ~NearbyDevicesNotifier() override;

    // The session coordinator is made after the list; it hands in its peers once it exists.
    void setActiveSessionFingerprints(std::function<QSet<QString>()> fingerprints);
    // Changes the timer periods (restarts the heartbeat timer); for tests.
    void setTimerIntervals(std::chrono::milliseconds heartbeat, std::chrono::milliseconds followUp);

    // ---- Lookups
    int probeConcurrency() const;
    std::optional<int64_t> lastSeenAt(const Device &device, int64_t now) const;
    static bool isRecentlyAnnounced(const HeartbeatRecord &record, int64_t now);
    bool needsProbe(const Device &device, int64_t now) const;
    // Case-insensitive; nothing for an empty or absent fingerprint.
    std::optional<Device> findDeviceByFingerprint(const std::optional<QString> &fingerprint) const;
    std::optional<HeartbeatRecord> heartbeatRecord(const QString &fingerprint) const;
    const QSet<QString> &pendingProbes() const { return pendingProbes_; }
    bool followUpScheduled() const { return followUpTimer_.isActive(); }
    bool heartbeatPassRunning() const { return pass_.has_value(); }
    bool refreshRunning() const { return refresh_.has_value(); }

    // ---- Changes
    void upsertDevice(const Device &device);
    bool removeDevice(const QString &ip, const std::optional<QString> &expectedFingerprint = std::nullopt);
    void markSeenBy(const QString &fingerprint, PresenceSource source);
    void markMdnsLost(const QString &fingerprint, const QString &ip, qint64 port);
    void setScanningNow(bool value);
    void setRunningIps(QSet<QString> ips);
    void clearDevices();
    // Running subnet sweeps by local IP; a finished one stays until the next sweep of that IP.
    std::map<QString, BoundedTaskRunner<std::optional<Device>>> &sweeps() { return sweeps_; }

    // ---- Probing on request
    QCoro::Task<std::optional<Device>>
    requestDeviceAt(QString ip, quint16 port, std::optional<QString> expectedFingerprint = std::nullopt);
    QCoro::Task<bool> reprobeDevice(Device device);
    QCoro::Task<std::optional<Device>> helloPeer(QString ip, quint16 port,
                                                 std::optional<QString> expectedFingerprint);
    QCoro::Task<std::optional<Device>> sendHelloAndAdd(QString ip, quint16 port,
                                                       std::optional<QString> expectedFingerprint);
    void announceIfEnabled(bool force, bool burst = true);
    QCoro::Task<> announceExit();

    // ---- Address scans
    // Sweeps the /24 of one local address; refused while a sweep of that address runs.
    QCoro::Task<> subnetScanForInterface(QStringList excluded, QString localIp, quint16 port,
                                         std::optional<int> limit = std::nullopt);
    // The sweep itself; its stream yields nothing for addresses that did not answer.
    BoundedTaskRunner<std::optional<Device>> scanSubnet(QString localIp, quint16 port, QStringList excluded,
                                                        std::optional<int> limit = std::nullopt);
    // Probes a configured range; true when it probed at least one address.
    QCoro::Task<bool> scanIpRange(QStringList excluded, quint16 port, QString range);
    // Probes the paired devices whose addresses are not in the list.
    QCoro::Task<> probeFavorites(QList<FavoriteDevice> favorites);
    BoundedTaskRunner<std::optional<Device>> probeAddresses(QStringList addresses, quint16 port);

    // ---- Heartbeat and refresh
    void heartbeatTick();
    void scheduleFollowUp();
    // One heartbeat pass; heartbeatTick runs it and keeps at most one at a time.
    QCoro::Task<> runHeartbeatRound();
    QCoro::Task<> refreshKnownDevices(bool force = false);
    // Probes the devices, at most probeConcurrency at a time; each gets lastProbe = passStart.
    BoundedTaskRunner<DeviceProbeResult> probeDevicesConcurrently(QList<Device> devices, int64_t passStart);

private:
    struct Running {
        quint64 id = 0;
        Completer<> done;
    };
    struct HelloInFlight {
        quint64 id = 0;
        Completer<std::optional<Device>> answer;
    };

    int64_t now() const { return services_.clockMicros(); }
    bool discoverable() const { return state().discoverable; }
    int refreshConcurrency() const;
    QList<Device> devicesNotInSessions(const QSet<QString> &active) const;
    // A peer reports its fingerprint in either case; the sessions know it from its certificate.
    static bool inSession(const QSet<QString> &active, const Device &device);

    void publishDevices(OrderedMap<Device> devices);
    void removePendingProbe(const QString &fingerprint);
    void pruneStaleDevices(int64_t now);
    void pruneHeartbeatRecords(int64_t now);
    void handleMissedHeartbeat(const DeviceProbeResult &result);
    std::optional<Device> cachedHelloAnswer(const QString &ip,
                                            const std::optional<QString> &expectedFingerprint) const;

    // The probe of one known device; nothing when discovery is off before or after it.
    QCoro::Task<std::optional<Device>> checkKnownDevice(QString ip, qint64 port, QString fingerprint);
    QCoro::Task<> runPass(Completer<> done, quint64 id);
    QCoro::Task<> refreshBody();

    NearbyDeviceServices services_;
    Logger log_{QStringLiteral("NearbyDevices")};
    QHash<QString, HelloInFlight> hellosInFlight_;
    QHash<QString, int64_t> lastHello_;
    QHash<QString, int64_t> lastSeen_;
    QHash<QString, HeartbeatRecord> records_;
    QSet<QString> pendingProbes_;
    std::map<QString, BoundedTaskRunner<std::optional<Device>>> sweeps_;
    std::optional<Running> refresh_;
    std::optional<Running> pass_;
    std::optional<int64_t> lastRefresh_;
    std::optional<int64_t> lastRecordPrune_;
    quint64 nextId_ = 0;
    QTimer heartbeatTimer_;
    QTimer followUpTimer_;
};
