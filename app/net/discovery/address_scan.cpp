/*
 * Finds devices by asking IPv4 addresses one by one. Addresses are handled as 32-bit numbers, so
 * subnets and ranges become plain arithmetic. The scans pick their targets, leave out addresses
 * already in the device list, and give one task per target to a runner that limits how many run at
 * once. Results are read one at a time and added to the list as they come. The notifier can go
 * away or stop being discoverable during a wait, so both are checked again after each result.
 */
#include "net/discovery/address_scan.h"

#include "core/logging.h"
#include "core/task_util.h"
#include "net/discovery/nearby_devices_notifier.h"

#include <QSet>

namespace {

// Decimal digits only, 0 to 255.
std::optional<quint32> byteOf(const QString &text) {
    // The limit of three characters keeps the value at 999 or below, so the sum cannot overflow.
    // Leading zeros are accepted: "007" is 7.
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - '0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

const Logger &scanLog() {
    static const Logger log(QStringLiteral("Scan"));
    return log;
}

} // namespace

std::optional<quint32> ipv4ToInt(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : parts) {
        const auto byte = byteOf(part);
        if (!byte)
            return std::nullopt;
        value = (value << 8) | *byte;
    }
    return value;
}

QString intToIpv4(quint32 value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 255)
        .arg((value >> 8) & 255)
        .arg(value & 255);
}

std::optional<std::pair<quint32, quint32>> parseIpRange(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 2 || parts[0].split(QLatin1Char('.')).size() != 4)
        return std::nullopt;
    const auto start = ipv4ToInt(parts[0].trimmed());
    if (!start)
        return std::nullopt;
    const QString second = parts[1].trimmed();
    std::optional<quint32> end;
    if (!second.contains(QLatin1Char('.'))) {
        // Clears the last byte of the start and puts the given one in, so the short form stays
        // within the start's block of 256 addresses.
        if (const auto last = byteOf(second))
            end = (*start & ~quint32(255)) | *last;
    } else {
        end = ipv4ToInt(second);
    }
    // This check has to come before the subtraction below, which is unsigned and would wrap to a
    // huge number for a reversed range.
    if (!end || *end < *start)
        return std::nullopt;
    // Both ends count, so a difference equal to the limit is already one address too many.
    if (*end - *start >= maxRangeSize) {
        scanLog().warning(QStringLiteral("Address range ") + text.trimmed() +
                          QStringLiteral(" holds more than %1 addresses; not scanned").arg(maxRangeSize));
        return std::nullopt;
    }
    return std::pair{*start, *end};
}

bool isScannableHost(const QString &ip) {
    const auto value = ipv4ToInt(ip);
    if (!value)
        return false;
    // The last byte decides: 0 and 255 are the network and broadcast addresses of a block of 256.
    const quint32 last = *value & 255;
    return last != 0 && last != 255;
}

QStringList groupBySubnet(const QStringList &addresses) {
    QStringList out;
    QSet<quint32> seen;
    for (const QString &address : addresses) {
        const auto value = ipv4ToInt(address);
        if (!value)
            continue;
        const quint32 subnet = *value & ~quint32(255);
        if (seen.contains(subnet))
            continue;
        seen.insert(subnet);
        out.append(address);
    }
    return out;
}

// ---- The nearby list's scans

QCoro::Task<> NearbyDevicesNotifier::subnetScanForInterface(QStringList excluded, QString localIp,
                                                            quint16 port, std::optional<int> limit) {
    // Becomes null when the notifier is destroyed during a wait; after a co_await, members are
    // reached only through it.
    QPointer<NearbyDevicesNotifier> self(this);
    // An address in runningIps has a scan under way, so a second call for it returns at once.
    if (!discoverable() || state().runningIps.contains(localIp))
        co_return;
    QSet<QString> running = state().runningIps;
    running.insert(localIp);
    setRunningIps(running);
    // Reads the set afresh, since scans for other interfaces may have changed it during the wait.
    // Writing back the earlier copy would undo their entries.
    const auto release = [self, localIp] {
        if (!self)
            return;
        QSet<QString> after = self->state().runningIps;
        after.remove(localIp);
        self->setRunningIps(after);
    };
    try {
        const CancelOnExit<std::optional<Device>> guard{scanSubnet(localIp, port, excluded, limit)};
        // There are two levels of optional: an empty outer one ends the loop, an empty inner one
        // means that this probe brought no device.
        while (const auto result = co_await guard.runner.next()) {
            if (!self || !self->discoverable())
                break;
            if (*result)
                self->upsertDevice(**result);
        }
    } catch (...) {
        // The mark has to go on failure as well, or later scans for this address would keep
        // returning at the first check.
        release();
        throw;
    }
    release();
}

BoundedTaskRunner<std::optional<Device>> NearbyDevicesNotifier::scanSubnet(QString localIp, quint16 port,
                                                                           QStringList excluded,
                                                                           std::optional<int> limit) {
    using Runner = BoundedTaskRunner<std::optional<Device>>;
    const auto local = ipv4ToInt(localIp);
    // The caller gets a runner in this case too, started without tasks, so its reading loop needs
    // no special case.
    if (!local) {
        Runner none;
        none.start(1, {});
        return none;
    }
    const quint32 base = *local & ~quint32(255);
    const QSet<QString> skip(excluded.cbegin(), excluded.cend());
    QStringList targets;
    for (quint32 host = base + 1; host <= base + 254; ++host) {
        const QString ip = intToIpv4(host);
        if (ip != localIp && !skip.contains(ip) && !state().devices.contains(ip))
            targets.append(ip);
    }
    if (targets.isEmpty())
        targets.append(localIp); // our own server refuses this probe: nothing is added
    // At most one sweep is stored per local address. The earlier one is canceled before the new
    // runner takes its entry below.
    if (const auto old = sweeps_.find(localIp); old != sweeps_.end())
        old->second.cancel();

    std::vector<Runner::TaskFactory> tasks;
    tasks.reserve(targets.size());
    for (const QString &target : targets) {
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // keeps its parameters in its own frame, while captures live only as long as the lambda
        // object.
        auto probeOne = [](QPointer<NearbyDevicesNotifier> self, QString ip,
                           quint16 port) -> QCoro::Task<std::optional<Device>> {
            // Checked again because another scan may have added the device after the targets were
            // chosen.
            if (!self || self->state().devices.contains(ip))
                co_return std::nullopt;
            co_return co_await self->requestDeviceAt(ip, port);
        };
        tasks.emplace_back(
            [probeOne, self = QPointer(this), target, port] { return probeOne(self, target, port); });
    }
    Runner runner;
    runner.start(limit.value_or(refreshConcurrency()), std::move(tasks));
    sweeps_.insert_or_assign(localIp, runner);
    return runner;
}

// True means that probes were started, even if none found a device or the loop stopped early.
// False means there was nothing to run: not discoverable, an unusable range or no address left to
// ask.
QCoro::Task<bool> NearbyDevicesNotifier::scanIpRange(QStringList excluded, quint16 port, QString range) {
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return false;
    const auto bounds = parseIpRange(range);
    if (!bounds)
        co_return false;
    const QSet<QString> skip(excluded.cbegin(), excluded.cend());
    QStringList targets;
    for (quint64 value = bounds->first; value <= bounds->second; ++value) {
        const QString ip = intToIpv4(quint32(value));
        if (isScannableHost(ip) && !skip.contains(ip) && !state().devices.contains(ip))
            targets.append(ip);
    }
    if (targets.isEmpty())
        co_return false;
    const CancelOnExit<std::optional<Device>> guard{probeAddresses(targets, port)};
    while (const auto result = co_await guard.runner.next()) {
        if (!self || !self->discoverable())
            break;
        if (*result)
            self->upsertDevice(**result);
    }
    co_return true;
}

// Unlike the subnet sweep, this neither records its runner nor cancels an earlier one, and it does
// not look at the device list again before a probe.
BoundedTaskRunner<std::optional<Device>> NearbyDevicesNotifier::probeAddresses(QStringList addresses,
                                                                               quint16 port) {
    using Runner = BoundedTaskRunner<std::optional<Device>>;
    std::vector<Runner::TaskFactory> tasks;
    tasks.reserve(addresses.size());
    for (const QString &address : addresses) {
        auto probeOne = [](QPointer<NearbyDevicesNotifier> self, QString ip,
                           quint16 port) -> QCoro::Task<std::optional<Device>> {
            if (!self)
                co_return std::nullopt;
            co_return co_await self->requestDeviceAt(ip, port);
        };
        tasks.emplace_back(
            [probeOne, self = QPointer(this), address, port] { return probeOne(self, address, port); });
    }
    Runner runner;
    runner.start(refreshConcurrency(), std::move(tasks));
    return runner;
}

QCoro::Task<> NearbyDevicesNotifier::probeFavorites(QList<FavoriteDevice> favorites) {
    QPointer<NearbyDevicesNotifier> self(this);
    if (!discoverable())
        co_return;
    // One probe per address: the first paired device with it (or one sharing its fingerprint).
    QHash<QString, QString> firstAt;
    QList<FavoriteDevice> targets;
    for (const FavoriteDevice &favorite : favorites) {
        const auto first = firstAt.constFind(favorite.ip);
        if (first == firstAt.cend())
            firstAt.insert(favorite.ip, favorite.fingerprint);
        else if (*first != favorite.fingerprint)
            continue;
        if (!state().devices.contains(favorite.ip))
            targets.append(favorite);
    }
    if (targets.isEmpty())
        co_return;
    using Runner = BoundedTaskRunner<std::optional<Device>>;
    std::vector<Runner::TaskFactory> tasks;
    for (const FavoriteDevice &favorite : targets) {
        auto probeOne = [](QPointer<NearbyDevicesNotifier> self,
                           FavoriteDevice favorite) -> QCoro::Task<std::optional<Device>> {
            // The stored port is checked before it is narrowed to 16 bits; 65536 would otherwise
            // turn into 0. A port out of range counts as no device found.
            if (!self || favorite.port < 1 || favorite.port > 65535)
                co_return std::nullopt;
            // The stored fingerprint goes along with the request, which the other scans do not
            // have to give.
            co_return co_await self->requestDeviceAt(favorite.ip, quint16(favorite.port),
                                                     favorite.fingerprint);
        };
        tasks.emplace_back([probeOne, self = QPointer(this), favorite] { return probeOne(self, favorite); });
    }
    Runner runner;
    runner.start(refreshConcurrency(), std::move(tasks));
    const CancelOnExit<std::optional<Device>> guard{runner};
    while (const auto result = co_await guard.runner.next()) {
        if (!self || !self->discoverable())
            break;
        if (*result)
            self->upsertDevice(**result);
    }
}
