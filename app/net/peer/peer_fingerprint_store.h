#pragma once

#include "net/network_log_notifier.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <map>

struct Device;

// A certificate fingerprint: the SHA-1 of its DER bytes as 40 hex digits, in either case.
bool isValidFingerprint(QStringView text);

// Whether a reply came from the device it claims to be: the certificate presented on the connection that
// carried it must have the claimed fingerprint (letter case aside). Otherwise false and a
// "[TCP] Certificate fingerprint mismatch from " line; an unknown certificate (empty) never matches.
bool checkPeerFingerprint(const QString &presented, const QString &host, const QString &claimed,
                          const NetworkLogSink &log);

// Which certificate each peer endpoint ("host:port") presented last, and the fingerprints pinned for an
// endpoint before a request to a known device. Pins last 120 s. Both maps are keyed by what remote hosts
// make us contact, so both are bounded and forget entries by age.
class PeerFingerprintStore {
public:
    using Clock = std::function<int64_t()>; // microseconds

    static constexpr size_t maxLastSeen = 256;
    static constexpr size_t maxPins = 1024; // fingerprints over all endpoints

    explicit PeerFingerprintStore(Clock clock = {});

    static QString endpointKey(const QString &host, quint16 port);

    // Does nothing for a text that is not a fingerprint. At the cap the pin that expires first makes room.
    void rememberPeerFingerprint(const QString &fingerprint, const QString &host, quint16 port);
    // Entries older than a pin's lifetime are dropped; at the cap the oldest makes room.
    void recordPresentedFingerprint(const QString &presented, const QString &host, quint16 port);
    bool acceptPinnedCertificate(const QString &presented, const QString &host, quint16 port);

    const std::map<QString, QString> &lastSeen() const { return lastSeen_; }
    const std::map<QString, std::map<QString, int64_t>> &pins() const { return pins_; }
    size_t pinCount() const { return pinCount_; }

private:
    void purgePins(int64_t now);
    void dropSoonestPin();
    void forgetOldPresented(int64_t now);

    Clock clock_;
    std::map<QString, QString> lastSeen_;
    std::map<QString, int64_t> lastSeenAt_; // same keys as lastSeen_
    std::map<QString, std::map<QString, int64_t>> pins_;
    size_t pinCount_ = 0;
};

// Pins the fingerprint a known device must present at its address; call it before requesting it.
void pinPeerCertificate(PeerFingerprintStore &store, const Device &device);
