#include "net/peer/peer_fingerprint_store.h"

#include "core/model/device.h"

#include <chrono>

namespace {

constexpr int64_t pinLifetimeMicros = 120'000'000;
constexpr size_t maxLastSeen = 256;

// Pins are about elapsed time, so a wall-clock jump must not stretch or cut them.
int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PeerFingerprintStore::PeerFingerprintStore(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(steadyMicros)) {}

QString PeerFingerprintStore::endpointKey(const QString &host, quint16 port) {
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

void PeerFingerprintStore::rememberPeerFingerprint(const QString &fingerprint, const QString &host,
                                                   quint16 port) {
    const int64_t now = clock_();
    purge(now);
    pins_[endpointKey(host, port)][fingerprint.toLower()] = now + pinLifetimeMicros;
}

void PeerFingerprintStore::recordPresentedFingerprint(const QString &presented, const QString &host,
                                                      quint16 port) {
    if (lastSeen_.size() >= maxLastSeen)
        lastSeen_.clear();
    lastSeen_[endpointKey(host, port)] = presented.toLower();
}

bool PeerFingerprintStore::acceptPinnedCertificate(const QString &presented, const QString &host,
                                                   quint16 port) {
    const auto endpoint = pins_.find(endpointKey(host, port));
    if (endpoint == pins_.end())
        return true;
    const int64_t now = clock_();
    std::erase_if(endpoint->second, [now](const auto &pin) { return pin.second < now; });
    if (endpoint->second.empty()) {
        pins_.erase(endpoint);
        return true;
    }
    return endpoint->second.contains(presented.toLower());
}

bool PeerFingerprintStore::checkPeerFingerprint(const QString &host, quint16 port, const QString &claimed,
                                                const NetworkLogSink &log) {
    const auto seen = lastSeen_.find(endpointKey(host, port));
    if (seen != lastSeen_.end() && seen->second != claimed.toLower()) {
        if (log)
            log(QStringLiteral("[TCP] Certificate fingerprint mismatch from ") + host);
        return false;
    }
    return true;
}

void PeerFingerprintStore::purge(int64_t now) {
    for (auto endpoint = pins_.begin(); endpoint != pins_.end();) {
        std::erase_if(endpoint->second, [now](const auto &pin) { return pin.second < now; });
        endpoint = endpoint->second.empty() ? pins_.erase(endpoint) : std::next(endpoint);
    }
}

void pinPeerCertificate(PeerFingerprintStore &store, const Device &device) {
    // A port outside the TCP range cannot be requested either; pinning a wrapped port would pin a stranger.
    if (device.port < 1 || device.port > 65535)
        return;
    store.rememberPeerFingerprint(device.fingerprint, device.ip, quint16(device.port));
}
