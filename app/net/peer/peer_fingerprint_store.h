#pragma once

#include "net/network_log_notifier.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>

struct Device;

// Which certificate each peer endpoint ("host:port") presented last, and the fingerprints pinned for an
// endpoint before a request to a known device. Pins last 120 s.
class PeerFingerprintStore {
public:
    using Clock = std::function<int64_t()>; // microseconds

    explicit PeerFingerprintStore(Clock clock = {});

    static QString endpointKey(const QString &host, quint16 port);

    void rememberPeerFingerprint(const QString &fingerprint, const QString &host, quint16 port);
    void recordPresentedFingerprint(const QString &presented, const QString &host, quint16 port);
    bool acceptPinnedCertificate(const QString &presented, const QString &host, quint16 port);
    // False (and a "[TCP] Certificate fingerprint mismatch from " line) when the endpoint last presented
    // another certificate than the claimed one.
    bool checkPeerFingerprint(const QString &host, quint16 port, const QString &claimed,
                              const NetworkLogSink &log);

    const std::map<QString, QString> &lastSeen() const { return lastSeen_; }
    const std::map<QString, std::map<QString, int64_t>> &pins() const { return pins_; }

private:
    void purge(int64_t now);

    Clock clock_;
    std::map<QString, QString> lastSeen_;
    std::map<QString, std::map<QString, int64_t>> pins_;
};

// Pins the fingerprint a known device must present at its address; call it before requesting it.
void pinPeerCertificate(PeerFingerprintStore &store, const Device &device);
