/*
 * Keeps the list of nearby devices, keyed by ip, and decides when one is contacted again or
 * dropped. Sightings from UDP and mDNS only update a HeartbeatRecord; a device enters the list
 * through upsertDevice, after it has answered a hello or a probe. Two timers drive heartbeatTick,
 * which probes a few due devices per pass, while refreshKnownDevices checks the whole list outside
 * sessions and never starts its checks during a pass. Contact times are held by ip in lastSeen_,
 * and records_ and pendingProbes_ go by fingerprint, so adding, moving or removing a device has to
 * update them together. The coroutines hold a QPointer and test it after waiting, because the
 * notifier can be destroyed in the meantime.
 */
#include "net/discovery/nearby_devices_notifier.h"

#include "core/app_container.h"
#include "core/platform.h"
#include "core/task_util.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/multicast_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/server_notifier.h"

#include <algorithm>

namespace {

// Times are in microseconds, the unit of clockMicros, so 300 * second is 300,000,000.
constexpr int64_t second = 1000 * 1000;
// A UDP or mDNS sighting counts for five minutes. Within that window it can stand in for direct
// contact, makes probes rarer and allows one more missed probe.
constexpr int64_t recentAnnouncement = 300 * second;
constexpr int64_t unseenLimit = 600 * second;
// Minimum time between routine probes: 180 s for a device that still announces itself, 30 s for
// one that can be confirmed only by asking it.
constexpr int64_t probeAgeAnnounced = 180 * second;
constexpr int64_t probeAge = 30 * second;
constexpr int64_t recordPruneInterval = 30 * second;
constexpr int64_t helloSuppression = 5 * second;
constexpr int64_t refreshInterval = 20 * second;

// Case is ignored here, but records_ and pendingProbes_ match the exact string. Code that finds a
// device this way must go on with the fingerprint stored in the device, as markMdnsLost does.
bool sameFingerprint(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An absent time loses to a present one, and the result is empty only when both are absent.
// Comparing with a default of 0 would turn "never seen" into a real moment.
std::optional<int64_t> later(std::optional<int64_t> a, std::optional<int64_t> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::max(*a, *b);
}

// Holds a service in the coroutine frame that calls it, so a closure stored in the services outlives a
// call that is still running when the notifier goes away.
QCoro::Task<> announce(std::function<QCoro::Task<>(bool, bool, bool)> send, bool burst, bool force,
                       bool exit) {
    co_await send(burst, force, exit);
}

} // namespace

std::optional<int64_t> HeartbeatRecord::latestSighting() const {
    return later(lastSeenByUdp, lastSeenByMdns);
}

// The services are checked before the timers start, so an incomplete set throws here and not later
// inside a heartbeat. The notifier starts out discoverable, and the heartbeat runs from
// construction on.
NearbyDevicesNotifier::NearbyDevicesNotifier(NearbyDeviceServices services, QObject *parent)
    : StateNotifier(NearbyDevicesState{.discoverable = true}, parent), services_(std::move(services)) {
    if (!services_.probePeerInfo || !services_.sendHello || !services_.refreshFavoriteEndpoint ||
        !services_.serverRunning || !services_.activeSessionFingerprints ||
        !services_.sendMulticastAnnouncement || !services_.addNetworkLog || !services_.clockMicros ||
        !services_.isDesktop)
        throw StateError(QStringLiteral("NearbyDevicesNotifier is missing a service"));

    // The follow-up is a one-shot extra pass for pending probes, between the regular heartbeats.
    // scheduleFollowUp arms it again if something is still pending after the pass.
    followUpTimer_.setSingleShot(true);
    followUpTimer_.setInterval(followUpDelay);
    connect(&followUpTimer_, &QTimer::timeout, this, [self = QPointer(this)] {
        if (!self)
            return;
        self->heartbeatTick();
    });

    heartbeatTimer_.setInterval(heartbeatInterval);
    connect(&heartbeatTimer_, &QTimer::timeout, this, [self = QPointer(this)] {
        if (!self)
            return;
        self->heartbeatTick();
    });
    heartbeatTimer_.start();
}

NearbyDevicesNotifier::~NearbyDevicesNotifier() {
    heartbeatTimer_.stop();
    followUpTimer_.stop();
    for (auto &[ip, runner] : sweeps_)
        runner.cancel();
    sweeps_.clear();
}

// Replaces only the session lookup and leaves the timers and the list alone. The set it returns
// must hold lowercase fingerprints, since inSession lowercases the device's side before looking it
// up.
void NearbyDevicesNotifier::setActiveSessionFingerprints(std::function<QSet<QString>()> fingerprints) {
    if (!fingerprints)
        throw StateError(QStringLiteral("NearbyDevicesNotifier is missing a service"));
    services_.activeSessionFingerprints = std::move(fingerprints);
}

// The heartbeat restarts at once with its new interval, while a follow-up that is not waiting only
// takes the new delay for its next start.
void NearbyDevicesNotifier::setTimerIntervals(std::chrono::milliseconds heartbeat,
                                              std::chrono::milliseconds followUp) {
    followUpTimer_.setInterval(followUp);
    heartbeatTimer_.start(heartbeat);
}

// ---- Lookups

int NearbyDevicesNotifier::probeConcurrency() const {
    // This is both the number of probes running at once and the most devices one heartbeat round
    // selects.
    return services_.isDesktop() ? 8 : 4;
}

int NearbyDevicesNotifier::refreshConcurrency() const {
    // A refresh checks every listed device outside a session, so unlike the heartbeat this limits
    // only how many checks overlap, not how many devices are covered.
    return services_.isDesktop() ? 85 : 64;
}

bool NearbyDevicesNotifier::isRecentlyAnnounced(const HeartbeatRecord &record, int64_t now) {
    const auto sighting = record.latestSighting();
    return sighting && now - *sighting <= recentAnnouncement;
}

// The time of direct contact comes from the ip entry, or from the record's last success when there
// is none. A sighting counts only while it is recent: with contact 700 s ago and a sighting 100 s
// ago the result is 100 s ago, but with the sighting 400 s ago it stays at 700 s, which is past
// unseenLimit.
std::optional<int64_t> NearbyDevicesNotifier::lastSeenAt(const Device &device, int64_t now) const {
    const auto record = records_.constFind(device.fingerprint);
    const bool hasRecord = record != records_.cend();
    std::optional<int64_t> contact;
    if (const auto seen = lastSeen_.constFind(device.ip); seen != lastSeen_.cend())
        contact = *seen;
    else if (hasRecord)
        contact = record->lastSuccess;
    if (hasRecord && isRecentlyAnnounced(*record, now))
        return later(contact, record->latestSighting());
    return contact;
}

// A device with no record, no probe so far or no sign of life within 600 s is due at once.
// Otherwise the age of the last probe decides: at 60 s a silent device is due (limit 30 s), while
// one announced in the last 300 s waits until 180 s.
bool NearbyDevicesNotifier::needsProbe(const Device &device, int64_t now) const {
    const auto record = records_.constFind(device.fingerprint);
    if (record == records_.cend())
        return true;
    const auto seen = lastSeenAt(device, now);
    if (!seen || now - *seen > unseenLimit)
        return true;
    if (!record->lastProbe)
        return true;
    const int64_t age = now - *record->lastProbe;
    return age >= (isRecentlyAnnounced(*record, now) ? probeAgeAnnounced : probeAge);
}

std::optional<Device>
NearbyDevicesNotifier::findDeviceByFingerprint(const std::optional<QString> &fingerprint) const {
    // An empty fingerprint matches nothing, so a caller without one cannot pick up a listed device
    // by accident.
    if (!fingerprint || fingerprint->isEmpty())
        return std::nullopt;
    for (const Device &device : state().devices)
        if (sameFingerprint(device.fingerprint, *fingerprint))
            return device;
    return std::nullopt;
}

std::optional<HeartbeatRecord> NearbyDevicesNotifier::heartbeatRecord(const QString &fingerprint) const {
    const auto it = records_.constFind(fingerprint);
    if (it == records_.cend())
        return std::nullopt;
    return *it;
}

QList<Device> NearbyDevicesNotifier::devicesNotInSessions(const QSet<QString> &active) const {
    QList<Device> out;
    for (const Device &device : state().devices)
        if (!inSession(active, device))
            out.append(device);
    return out;
}

// Devices in a running session are left out of heartbeats, refreshes and stale pruning, so a peer
// busy with a transfer is not dropped for being slow to answer.
bool NearbyDevicesNotifier::inSession(const QSet<QString> &active, const Device &device) {
    return !active.isEmpty() && active.contains(device.fingerprint.toLower());
}

// ---- Changes

void NearbyDevicesNotifier::publishDevices(OrderedMap<Device> devices) {
    setState(state().copyWith({.devices = std::move(devices)}));
}

void NearbyDevicesNotifier::removePendingProbe(const QString &fingerprint) {
    pendingProbes_.remove(fingerprint);
    // The follow-up exists only for pending probes, so it stops with the last of them.
    if (pendingProbes_.isEmpty())
        followUpTimer_.stop();
}

// Records a successful contact and then adds, updates or moves the device. The times are written
// before the comparison below, so an unchanged device still counts as freshly seen.
void NearbyDevicesNotifier::upsertDevice(const Device &device) {
    const int64_t at = now();
    lastSeen_[device.ip] = at;
    HeartbeatRecord &record = records_[device.fingerprint];
    record.lastSuccess = at;
    record.lastProbe = at;
    record.failures = 0;
    removePendingProbe(device.fingerprint);

    std::optional<Device> existing;
    for (const Device &listed : state().devices) {
        if (listed.fingerprint == device.fingerprint) {
            existing = listed;
            break;
        }
    }
    // Nothing visible changed, so no new state is published and no log line is written. Without
    // this, each answered heartbeat would notify the listeners.
    if (existing && *existing == device)
        return;

    OrderedMap<Device> devices = state().devices;
    // The list is keyed by ip, so a known fingerprint at a new address must leave its old key, or
    // the same device would be listed twice. Its contact time under the old ip goes too.
    if (existing && existing->ip != device.ip) {
        lastSeen_.remove(existing->ip);
        devices.remove(existing->ip);
        devices.insert(device.ip, device);
        publishDevices(std::move(devices));
        services_.addNetworkLog(QStringLiteral("[TCP] Updated ") + device.alias + QStringLiteral(", ") +
                                existing->ip + QStringLiteral(" => ") + device.ip);
        return;
    }
    devices.insert(device.ip, device);
    publishDevices(std::move(devices));
    services_.addNetworkLog(
        (existing ? QStringLiteral("[TCP] Updated ") : QStringLiteral("[TCP] Discovered ")) + device.alias +
        QStringLiteral(", ") + device.ip);
}

// Returns true only when a device was removed. With an expected fingerprint the entry goes only if
// it matches, so an exit announcement cannot remove a different device now listed at that ip.
// Without one, the ip alone decides.
bool NearbyDevicesNotifier::removeDevice(const QString &ip,
                                         const std::optional<QString> &expectedFingerprint) {
    const Device *listed = state().devices.find(ip);
    if (!listed)
        return false;
    // Copied because listed points into the current state, which publishDevices replaces before
    // the fingerprint is used again below.
    const Device device = *listed;
    if (expectedFingerprint && !sameFingerprint(*expectedFingerprint, device.fingerprint)) {
        services_.addNetworkLog(QStringLiteral("[UDP] Ignored exit announcement from ") + ip +
                                QStringLiteral(" with mismatched fingerprint"));
        return false;
    }
    lastSeen_.remove(ip);
    OrderedMap<Device> devices = state().devices;
    devices.remove(ip);
    publishDevices(std::move(devices));
    removePendingProbe(device.fingerprint);
    // Dropping the record also clears the failure count and the sightings, so a device that
    // returns starts fresh.
    records_.remove(device.fingerprint);
    return true;
}

// Notes a sighting without listing the device or publishing anything. A fingerprint that is not
// listed gets a record too, so its sighting already counts if a hello adds the device later.
void NearbyDevicesNotifier::markSeenBy(const QString &fingerprint, PresenceSource source) {
    if (fingerprint.isEmpty())
        return;
    const int64_t at = now();
    // Sightings can create records for devices that never get listed, so old ones are cleared here
    // at most every 30 s. This must come before the record below is taken: erasing could
    // invalidate the reference, and a new record without a sighting would be erased at once.
    if (!lastRecordPrune_ || at - *lastRecordPrune_ >= recordPruneInterval) {
        pruneHeartbeatRecords(at);
        lastRecordPrune_ = at;
    }
    HeartbeatRecord &record = records_[fingerprint];
    if (source == PresenceSource::udp)
        record.lastSeenByUdp = at;
    else
        record.lastSeenByMdns = at;
}

// A lost mDNS service does not remove the device. It withdraws the mDNS sighting and asks for a
// probe, whose result decides. The device is looked up by fingerprint first, then by ip and port,
// for when the fingerprint is empty or unknown.
void NearbyDevicesNotifier::markMdnsLost(const QString &fingerprint, const QString &ip, qint64 port) {
    std::optional<Device> device = findDeviceByFingerprint(fingerprint);
    if (!device) {
        for (const Device &candidate : state().devices) {
            if (candidate.ip == ip && candidate.port == port) {
                device = candidate;
                break;
            }
        }
    }
    const QString key = device ? device->fingerprint : fingerprint;
    if (key.isEmpty())
        return;
    // Only the mDNS time is cleared, so a recent UDP announcement still counts as a sighting.
    if (const auto record = records_.find(key); record != records_.end())
        record->lastSeenByMdns.reset();
    if (device) {
        pendingProbes_.insert(device->fingerprint);
        heartbeatTick();
    }
}

// While this is set, heartbeat rounds return without probing.
void NearbyDevicesNotifier::setScanningNow(bool value) {
    setState(state().copyWith({.scanningNow = value}));
}

void NearbyDevicesNotifier::setRunningIps(QSet<QString> ips) {
    setState(state().copyWith({.runningIps = std::move(ips)}));
}

void NearbyDevicesNotifier::clearDevices() {
    lastSeen_.clear();
    records_.clear();
    pendingProbes_.clear();
    followUpTimer_.stop();
    publishDevices({});
}

// Keeps a record while its device is listed or its last sighting is at most 300 s old. Records of
// unlisted devices therefore expire even if no one removes them.
void NearbyDevicesNotifier::pruneHeartbeatRecords(int64_t now) {
    QSet<QString> listed;
    for (const Device &device : state().devices)
        listed.insert(device.fingerprint);
    for (auto it = records_.begin(); it != records_.end();) {
        const auto sighting = it->latestSighting();
        if (!listed.contains(it.key()) && (!sighting || now - *sighting > recentAnnouncement))
            it = records_.erase(it);
        else
            ++it;
    }
}

// Drops devices outside sessions with no sign of life for more than 600 s. The stale ones are
// collected first and removed in a single publish, so listeners see one change and the state is
// not replaced while it is being walked.
void NearbyDevicesNotifier::pruneStaleDevices(int64_t now) {
    pruneHeartbeatRecords(now);
    if (state().devices.isEmpty())
        return;
    const QSet<QString> active = services_.activeSessionFingerprints();
    QStringList staleIps;
    QSet<QString> staleFingerprints;
    for (const Device &device : devicesNotInSessions(active)) {
        const auto seen = lastSeenAt(device, now);
        if (!seen || now - *seen > unseenLimit) {
            staleIps.append(device.ip);
            staleFingerprints.insert(device.fingerprint);
        }
    }
    if (staleIps.isEmpty())
        return;
    OrderedMap<Device> devices = state().devices;
    for (const QString &ip : staleIps) {
        lastSeen_.remove(ip);
        devices.remove(ip);
    }
    for (const QString &fingerprint : staleFingerprints) {
        records_.remove(fingerprint);
        pendingProbes_.remove(fingerprint);
    }
    if (pendingProbes_.isEmpty())
        followUpTimer_.stop();
    publishDevices(std::move(devices));
}

// ---- Probing on request

QCoro::Task<std::optional<Device>>
NearbyDevicesNotifier::requestDeviceAt(QString ip, quint16 port, std::optional<QString> expectedFingerprint) {
    // Only asks and returns the answer, without touching the device list; reprobeDevice adds or
    // removes the device afterwards. An answer also updates the stored address of a favorite.
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return std::nullopt;
    log_.fine(QStringLiteral("Requesting ") + ip);
    // The function is copied into the coroutine frame, so its closure stays alive across the wait
    // even if the notifier and its services are destroyed. The other service calls that are
    // awaited here do the same.
    auto probe = services_.probePeerInfo;
    std::optional<Device> answer = co_await probe(false, ip, port, expectedFingerprint);
    if (answer && self && self->discoverable()) {
        auto refresh = self->services_.refreshFavoriteEndpoint;
        co_await refresh(answer->fingerprint, answer->alias, answer->ip, answer->port);
    }
    co_return answer;
}

QCoro::Task<bool> NearbyDevicesNotifier::reprobeDevice(Device device) {
    QPointer<NearbyDevicesNotifier> self(this);
    std::optional<Device> answer;
    // The stored port is wider than quint16, and the cast would wrap 65536 to 0. A port out of
    // range is treated as no answer.
    if (device.port >= 1 && device.port <= 65535)
        answer = co_await requestDeviceAt(device.ip, quint16(device.port), device.fingerprint);
    if (!self)
        co_return false;
    if (!answer) {
        removeDevice(device.ip);
        co_return false;
    }
    upsertDevice(*answer);
    co_return true;
}

// Answers from the list instead of the network, but checks the caller's own expected fingerprint,
// since the device listed at the ip may not be the one this caller means.
std::optional<Device>
NearbyDevicesNotifier::cachedHelloAnswer(const QString &ip,
                                         const std::optional<QString> &expectedFingerprint) const {
    const Device *listed = state().devices.find(ip);
    if (!listed)
        return std::nullopt;
    if (expectedFingerprint && !sameFingerprint(*expectedFingerprint, listed->fingerprint)) {
        services_.addNetworkLog(QStringLiteral("[TCP] Ignored cached device fingerprint mismatch from ") +
                                listed->ip);
        return std::nullopt;
    }
    return *listed;
}

// Sends at most one hello at a time per ip and port. A call made while one is in flight waits for
// it, and one within 5 s of the last is answered from the list if the device is there at that
// port. Anything else goes out through sendHelloAndAdd.
QCoro::Task<std::optional<Device>>
NearbyDevicesNotifier::helloPeer(QString ip, quint16 port, std::optional<QString> expectedFingerprint) {
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return std::nullopt;
    const QString key = ip + QLatin1Char(':') + QString::number(port);
    if (const auto inFlight = hellosInFlight_.constFind(key); inFlight != hellosInFlight_.cend()) {
        // Copied before the wait, because the entry is erased from the table when the hello ends
        // and the iterator would no longer be valid.
        const Completer<std::optional<Device>> answer = inFlight->answer;
        co_await answer;
        if (!self)
            co_return std::nullopt;
        // The waiter reads the list rather than the shared answer, since the first caller may have
        // expected another fingerprint. This works because sendHelloAndAdd lists the device before
        // the waiters are released.
        co_return cachedHelloAnswer(ip, expectedFingerprint);
    }
    const int64_t at = now();
    // Only the last 5 s matter, and sightings name endpoints of anyone's choosing: forget older ones.
    lastHello_.removeIf([at](const auto &hello) { return at - hello.value() >= helloSuppression; });
    const Device *current = state().devices.find(ip);
    // Entries of 5 s or more are already gone, so finding the key means a recent hello. After a
    // hello at 0 s, a call at 3 s is answered from the list and one at 5 s sends again. A device
    // that is not listed is never held back, so a failed hello can be repeated at once.
    if (current && current->port == port && lastHello_.contains(key))
        co_return cachedHelloAnswer(ip, expectedFingerprint);

    const quint64 id = ++nextId_;
    const Completer<std::optional<Device>> mine;
    // Registered before the first wait, so that a call arriving while this one is suspended finds
    // it and joins.
    hellosInFlight_.insert(key, HelloInFlight{id, mine});
    lastHello_.insert(key, at);
    std::optional<Device> answer;
    std::exception_ptr error;
    try {
        answer = co_await sendHelloAndAdd(ip, port, expectedFingerprint);
    } catch (...) {
        error = std::current_exception();
    }
    // The entry is erased before the waiters are released, so a new call they make does not join a
    // finished hello. The id makes sure that only this call's own entry goes.
    if (self) {
        const auto recorded = self->hellosInFlight_.constFind(key);
        if (recorded != self->hellosInFlight_.cend() && recorded->id == id)
            self->hellosInFlight_.erase(recorded);
    }
    Completer<std::optional<Device>> done = mine;
    // A failure has to complete the shared answer as well, or the callers waiting on it would
    // never resume.
    if (error) {
        done.completeError(error);
        std::rethrow_exception(error);
    }
    done.complete(answer);
    co_return answer;
}

QCoro::Task<std::optional<Device>>
NearbyDevicesNotifier::sendHelloAndAdd(QString ip, quint16 port, std::optional<QString> expectedFingerprint) {
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return std::nullopt;
    log_.fine(QStringLiteral("Sending /HELLO to ") + ip);
    auto hello = services_.sendHello;
    std::optional<Device> answer = co_await hello(expectedFingerprint, ip, port);
    if (answer && self && self->discoverable()) {
        self->upsertDevice(*answer);
        auto refresh = self->services_.refreshFavoriteEndpoint;
        co_await refresh(answer->fingerprint, answer->alias, answer->ip, answer->port);
    }
    co_return answer;
}

void NearbyDevicesNotifier::announceIfEnabled(bool force, bool burst) {
    if (!discoverable())
        return;
    // Runs detached, so the caller does not wait and a failure goes to the log. The service takes
    // burst, force, exit in that order; all three are bool, so the compiler does not catch a swap.
    detachTask(announce(services_.sendMulticastAnnouncement, burst, force, false), log_,
               QStringLiteral("Multicast announcement"));
}

// Unlike announceIfEnabled, this is awaited, so a caller shutting down can wait for the sending,
// and it does not check discoverable() itself.
QCoro::Task<> NearbyDevicesNotifier::announceExit() {
    auto send = services_.sendMulticastAnnouncement;
    co_await send(false, false, true);
}

// ---- Heartbeat and refresh

void NearbyDevicesNotifier::heartbeatTick() {
    // One pass runs at a time. A tick during a pass starts no second one, but makes sure pending
    // probes get a follow-up.
    if (pass_) {
        scheduleFollowUp();
        return;
    }
    const quint64 id = ++nextId_;
    // Set before runPass is called, because a QCoro task starts running immediately and may
    // finish, and clear pass_, before the call returns.
    pass_ = Running{id, Completer<>()};
    detachTask(runPass(pass_->done, id), log_, QStringLiteral("Heartbeat pass"));
}

QCoro::Task<> NearbyDevicesNotifier::runPass(Completer<> done, quint64 id) {
    QPointer<NearbyDevicesNotifier> self(this);
    std::exception_ptr error;
    try {
        co_await runHeartbeatRound();
    } catch (...) {
        error = std::current_exception();
    }
    // Waiters only need to know the pass is over; its error goes to the log.
    done.complete();
    if (self) {
        if (self->pass_ && self->pass_->id == id)
            self->pass_.reset();
        // Called after pass_ is cleared. Pending devices that did not fit in this round, or missed
        // but were kept, get another try without waiting for the regular heartbeat.
        self->scheduleFollowUp();
    }
    if (error)
        std::rethrow_exception(error);
}

// A timer already waiting keeps its deadline. It starts only if a pending device is still listed
// and outside a session, since a round would skip the others and the timer would keep firing for
// nothing.
void NearbyDevicesNotifier::scheduleFollowUp() {
    if (followUpTimer_.isActive() || pendingProbes_.isEmpty())
        return;
    const QSet<QString> active = services_.activeSessionFingerprints();
    for (const Device &device : state().devices) {
        if (pendingProbes_.contains(device.fingerprint) && !inSession(active, device)) {
            followUpTimer_.start();
            return;
        }
    }
}

QCoro::Task<> NearbyDevicesNotifier::runHeartbeatRound() {
    QPointer<NearbyDevicesNotifier> self(this);
    // The round gives way to a scan or a refresh, and does nothing while the server is down or the
    // device is not discoverable.
    if (!discoverable() || state().scanningNow || refresh_ || !services_.serverRunning())
        co_return;
    const int64_t passStart = now();
    pruneStaleDevices(passStart);
    if (state().devices.isEmpty())
        co_return;

    const int limit = probeConcurrency();
    const QList<Device> candidates = devicesNotInSessions(services_.activeSessionFingerprints());
    QList<Device> selected;
    // Pending devices take the places first and the due ones fill the rest. With a limit of 8, 3
    // pending and 10 due, the round probes the 3 and the first 5 of the due; the others wait for a
    // later round.
    for (const Device &device : candidates) {
        if (selected.size() >= limit)
            break;
        if (pendingProbes_.contains(device.fingerprint))
            selected.append(device);
    }
    for (const Device &device : candidates) {
        if (selected.size() >= limit)
            break;
        // Pending devices are skipped here so that none is selected twice.
        if (!pendingProbes_.contains(device.fingerprint) && needsProbe(device, passStart))
            selected.append(device);
    }
    if (selected.isEmpty())
        co_return;

    const CancelOnExit<DeviceProbeResult> guard{probeDevicesConcurrently(selected, passStart)};
    while (const auto result = co_await guard.runner.next()) {
        if (!self || !self->discoverable())
            co_return;
        if (result->answer)
            self->upsertDevice(*result->answer);
        else
            self->handleMissedHeartbeat(*result);
    }
}

// One missed probe removes a device without a recent sighting, while one seen within 300 s is kept
// at the first miss and removed at the second. An answer in between resets the count through
// upsertDevice.
void NearbyDevicesNotifier::handleMissedHeartbeat(const DeviceProbeResult &result) {
    const int64_t at = now();
    HeartbeatRecord &record = records_[result.device.fingerprint];
    record.failures += 1;
    const int failures = record.failures;
    const bool announced = isRecentlyAnnounced(record, at);
    const auto seen = lastSeenAt(result.device, at);
    const bool remove = failures >= (announced ? 2 : 1) || !seen || at - *seen > unseenLimit;
    if (!remove)
        return;
    services_.addNetworkLog(QStringLiteral("[TCP] Removed ") + result.device.alias + QStringLiteral(", ") +
                            result.ip + QStringLiteral(" after ") + QString::number(failures) +
                            QStringLiteral(" failed heartbeat checks"));
    removeDevice(result.ip);
}

BoundedTaskRunner<DeviceProbeResult> NearbyDevicesNotifier::probeDevicesConcurrently(QList<Device> devices,
                                                                                     int64_t passStart) {
    using Runner = BoundedTaskRunner<DeviceProbeResult>;
    std::vector<Runner::TaskFactory> tasks;
    tasks.reserve(devices.size());
    for (const Device &device : devices) {
        // The coroutine lambda captures nothing and takes its values as parameters, which are
        // copied into its frame. Captures would live in the closure and could be gone when the
        // coroutine resumes.
        auto probeOne = [](QPointer<NearbyDevicesNotifier> self, Device device,
                           int64_t passStart) -> QCoro::Task<DeviceProbeResult> {
            if (!self)
                co_return DeviceProbeResult{device, device.ip, std::nullopt};
            // Stamped when the probe begins, so an unanswered one also counts for needsProbe. An
            // answer replaces it with the time it was handled.
            self->records_[device.fingerprint].lastProbe = passStart;
            auto answer = co_await self->checkKnownDevice(device.ip, device.port, device.fingerprint);
            co_return DeviceProbeResult{device, device.ip, std::move(answer)};
        };
        tasks.emplace_back([probeOne, self = QPointer(this), device, passStart] {
            return probeOne(self, device, passStart);
        });
    }
    Runner runner;
    runner.start(probeConcurrency(), std::move(tasks));
    return runner;
}

QCoro::Task<std::optional<Device>> NearbyDevicesNotifier::checkKnownDevice(QString ip, qint64 port,
                                                                           QString fingerprint) {
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return std::nullopt;
    log_.fine(QStringLiteral("Checking ") + ip);
    // A stored device always has a port in range; anything else cannot answer.
    if (port < 1 || port > 65535)
        co_return std::nullopt;
    auto probe = services_.probePeerInfo;
    std::optional<Device> answer = co_await probe(false, ip, quint16(port), fingerprint);
    // An answer that arrives after discoverability was turned off is discarded; the callers test
    // this again before they act on the empty result.
    if (!self || !self->discoverable())
        co_return std::nullopt;
    co_return answer;
}

// Checks all listed devices outside sessions. A call during a running refresh waits for that one
// and returns, even when forced. Otherwise it waits for a heartbeat pass to end and starts over,
// since another caller may have begun a refresh meanwhile.
QCoro::Task<> NearbyDevicesNotifier::refreshKnownDevices(bool force) {
    QPointer<NearbyDevicesNotifier> self(this);
    while (self && self->discoverable()) {
        if (self->refresh_) {
            const Completer<> running = self->refresh_->done;
            co_await running;
            co_return;
        }
        if (self->pass_) {
            const Completer<> pass = self->pass_->done;
            co_await pass;
            continue;
        }
        // The 20 s count from the end of the last refresh, including a failed one. After an end at
        // 100 s, an unforced call at 115 s returns at once and one at 120 s runs.
        if (!force && self->lastRefresh_ && self->now() - *self->lastRefresh_ < refreshInterval)
            co_return;
        const quint64 id = ++self->nextId_;
        const Completer<> mine;
        // From here on heartbeat rounds return early, so the two do not probe the same devices
        // side by side.
        self->refresh_ = Running{id, mine};
        std::exception_ptr error;
        try {
            co_await self->refreshBody();
        } catch (...) {
            error = std::current_exception();
        }
        if (self) {
            self->lastRefresh_ = self->now();
            if (self->refresh_ && self->refresh_->id == id)
                self->refresh_.reset();
        }
        Completer<> done = mine;
        if (error) {
            done.completeError(error);
            std::rethrow_exception(error);
        }
        done.complete();
        co_return;
    }
}

// Stricter than the heartbeat: one missed check removes the device, whether or not it was
// announced recently. Results are applied as they come in, so the list changes step by step.
QCoro::Task<> NearbyDevicesNotifier::refreshBody() {
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return;
    pruneStaleDevices(now());
    const QList<Device> devices = devicesNotInSessions(services_.activeSessionFingerprints());
    if (devices.isEmpty())
        co_return;

    using Runner = BoundedTaskRunner<DeviceProbeResult>;
    std::vector<Runner::TaskFactory> tasks;
    tasks.reserve(devices.size());
    for (const Device &device : devices) {
        auto checkOne = [](QPointer<NearbyDevicesNotifier> self,
                           Device device) -> QCoro::Task<DeviceProbeResult> {
            if (!self)
                co_return DeviceProbeResult{device, device.ip, std::nullopt};
            auto answer = co_await self->checkKnownDevice(device.ip, device.port, device.fingerprint);
            co_return DeviceProbeResult{device, device.ip, std::move(answer)};
        };
        tasks.emplace_back([checkOne, self = QPointer(this), device] { return checkOne(self, device); });
    }
    Runner runner;
    runner.start(refreshConcurrency(), std::move(tasks));
    const CancelOnExit<DeviceProbeResult> guard{runner};
    while (const auto result = co_await guard.runner.next()) {
        if (!self || !self->discoverable())
            co_return;
        if (result->answer)
            self->upsertDevice(*result->answer);
        else
            self->removeDevice(result->ip);
    }
}

// The closures hold references to services owned by the container, so the container must outlive
// the notifier.
std::unique_ptr<NearbyDevicesNotifier> NearbyDevicesNotifier::create(AppContainer &container) {
    DiscoveryService &discovery = container.get<DiscoveryService>();
    FavoriteDevicesNotifier &favorites = container.get<FavoriteDevicesNotifier>();
    ServerNotifier &server = container.get<ServerNotifier>();
    NetworkLogNotifier &log = container.get<NetworkLogNotifier>();
    NearbyDeviceServices services;
    services.probePeerInfo = [&discovery](bool announce, QString ip, quint16 port,
                                          std::optional<QString> expected) {
        return discovery.client().probePeerInfo(announce, ip, port, expected);
    };
    services.sendHello = [&discovery](std::optional<QString> expected, QString ip, quint16 port) {
        return discovery.client().sendHello(expected, ip, port);
    };
    services.refreshFavoriteEndpoint = [&favorites](QString fingerprint, QString alias, QString ip,
                                                    qint64 port) -> QCoro::Task<> {
        co_await favorites.refreshFavoriteEndpoint(fingerprint, alias, ip, port);
    };
    // The server's state has a value only while it runs, and without it heartbeat rounds do not
    // probe.
    services.serverRunning = [&server] { return server.state().has_value(); };
    // Until the session coordinator exists (it is made after the first frame) no session runs and no peer is
    // exempt; the coordinator hands in its own view when it is made.
    services.activeSessionFingerprints = [] { return QSet<QString>(); };
    // Looked up on use: the multicast service itself reads this list.
    services.sendMulticastAnnouncement = [&container](bool burst, bool force, bool exit) {
        // The order changes here: this list passes burst, force, exit, while the multicast service
        // takes burst, exit, force. Passing them straight through would turn a forced announcement
        // into an exit.
        return container.get<MulticastService>().sendMulticastAnnouncement(burst, exit, force);
    };
    services.addNetworkLog = [&log](const QString &line) { log.addNetworkLog(line); };
    services.clockMicros = [] { return UtcTime::now().micros(); };
    services.isDesktop = [] { return isDesktop(); };
    return std::make_unique<NearbyDevicesNotifier>(std::move(services));
}
