/*
 * Keeps, per endpoint, the certificate fingerprints expected there for a limited time and the one
 * it presented last. Callers pin a fingerprint before a request; the connection code then records
 * what was presented and asks acceptPinnedCertificate for a verdict. Fingerprints and hosts are
 * lower-cased on the way in, so lookups ignore letter case. There is no timer: entries age out
 * when a method looks at them, and pinCount_ has to follow each insertion and removal by hand.
 */
#include "net/peer/peer_fingerprint_store.h"

#include "core/model/device.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int64_t pinLifetimeMicros = 120'000'000;
constexpr qsizetype fingerprintLength = 40;

// Pins are about elapsed time, so a wall-clock jump must not stretch or cut them.
int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Drops the expired pins of one endpoint; returns how many went.
size_t dropExpired(std::map<QString, int64_t> &pins, int64_t now) {
    // A pin is still good at the very microsecond it expires: one made at 0 lasts through
    // 120,000,000 and is dropped from 120,000,001 on.
    return std::erase_if(pins, [now](const auto &pin) { return pin.second < now; });
}

} // namespace

bool isValidFingerprint(QStringView text) {
    return text.size() == fingerprintLength && std::all_of(text.begin(), text.end(), isHexDigit);
}

bool checkPeerFingerprint(const QString &presented, const QString &host, const QString &claimed,
                          const NetworkLogSink &log) {
    if (!presented.isEmpty() && presented.compare(claimed, Qt::CaseInsensitive) == 0)
        return true;
    if (log)
        log(QStringLiteral("[TCP] Certificate fingerprint mismatch from ") + host);
    return false;
}

// An empty clock is replaced, because calling an empty std::function would throw.
PeerFingerprintStore::PeerFingerprintStore(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(steadyMicros)) {}

QString PeerFingerprintStore::endpointKey(const QString &host, quint16 port) {
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

void PeerFingerprintStore::rememberPeerFingerprint(const QString &fingerprint, const QString &host,
                                                   quint16 port) {
    if (!isValidFingerprint(fingerprint))
        return;
    const int64_t now = clock_();
    // Expired pins go first, so they cannot push a live one out through the cap below.
    purgePins(now);
    std::map<QString, int64_t> &endpoint = pins_[endpointKey(host, port)];
    // Pinning the same fingerprint again restarts its lifetime and leaves the count alone.
    const auto [pin, added] = endpoint.insert_or_assign(fingerprint.toLower(), now + pinLifetimeMicros);
    if (!added)
        return;
    // The 1025th pin is inserted first and then one is removed. That can erase an endpoint's map,
    // so the reference above must not be used afterwards.
    if (++pinCount_ > maxPins)
        dropSoonestPin();
}

void PeerFingerprintStore::recordPresentedFingerprint(const QString &presented, const QString &host,
                                                      quint16 port) {
    const int64_t now = clock_();
    forgetOldPresented(now);
    const QString key = endpointKey(host, port);
    // A known endpoint is overwritten and needs no room. Both maps hold the same keys, so at the
    // cap the minimum exists.
    if (!lastSeen_.contains(key) && lastSeen_.size() >= maxLastSeen) {
        const auto oldest =
            std::min_element(lastSeenAt_.begin(), lastSeenAt_.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; });
        // The key is read through the iterator, so that entry has to go second.
        lastSeen_.erase(oldest->first);
        lastSeenAt_.erase(oldest);
    }
    lastSeen_[key] = presented.toLower();
    lastSeenAt_[key] = now;
}

bool PeerFingerprintStore::acceptPinnedCertificate(const QString &presented, const QString &host,
                                                   quint16 port) {
    // An endpoint without live pins accepts whatever certificate it presents; with several pins,
    // matching one of them is enough.
    const auto endpoint = pins_.find(endpointKey(host, port));
    if (endpoint == pins_.end())
        return true;
    pinCount_ -= dropExpired(endpoint->second, clock_());
    if (endpoint->second.empty()) {
        pins_.erase(endpoint);
        return true;
    }
    return endpoint->second.contains(presented.toLower());
}

void PeerFingerprintStore::purgePins(int64_t now) {
    for (auto endpoint = pins_.begin(); endpoint != pins_.end();) {
        pinCount_ -= dropExpired(endpoint->second, now);
        endpoint = endpoint->second.empty() ? pins_.erase(endpoint) : std::next(endpoint);
    }
}

void PeerFingerprintStore::dropSoonestPin() {
    auto soonestEndpoint = pins_.end();
    std::map<QString, int64_t>::iterator soonest;
    for (auto endpoint = pins_.begin(); endpoint != pins_.end(); ++endpoint) {
        for (auto pin = endpoint->second.begin(); pin != endpoint->second.end(); ++pin) {
            // The first pin is taken without a comparison, since soonest points nowhere until
            // then; among equal times the first one found stays.
            if (soonestEndpoint == pins_.end() || pin->second < soonest->second) {
                soonestEndpoint = endpoint;
                soonest = pin;
            }
        }
    }
    if (soonestEndpoint == pins_.end())
        return;
    soonestEndpoint->second.erase(soonest);
    --pinCount_;
    if (soonestEndpoint->second.empty())
        pins_.erase(soonestEndpoint);
}

void PeerFingerprintStore::forgetOldPresented(int64_t now) {
    for (auto seen = lastSeenAt_.begin(); seen != lastSeenAt_.end();) {
        if (now - seen->second > pinLifetimeMicros) {
            lastSeen_.erase(seen->first);
            seen = lastSeenAt_.erase(seen);
        } else {
            ++seen;
        }
    }
}

void pinPeerCertificate(PeerFingerprintStore &store, const Device &device) {
    // A port outside the TCP range cannot be requested either; pinning a wrapped port would pin a stranger.
    if (device.port < 1 || device.port > 65535)
        return;
    store.rememberPeerFingerprint(device.fingerprint, device.ip, quint16(device.port));
}
