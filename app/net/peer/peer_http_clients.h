#pragma once

#include "core/model/stored_security_context.h"
#include "net/peer/peer_http_client.h"

#include <QObject>
#include <memory>

class AppContainer;
class PeerFingerprintStore;

// The three shared clients every peer request goes through, made once from the identity and the app's
// fingerprint store:
// - quickClient: 2 s to connect, 2 s to send, 2 s for the reply, idle 15 s (probes, hellos, preflight);
// - longClient: no practical connect or send limit (30 days), no reply limit, idle 15 s (pairing, sessions,
//   transfer status);
// - uploadClient: 10 s to connect, 30 days to send, 120 s for the reply, idle 30 s, no decompression
//   (artifact uploads).
class PeerHttpClients : public QObject {
    Q_OBJECT
public:
    PeerHttpClients(StoredSecurityContext identity, std::shared_ptr<PeerFingerprintStore> fingerprints,
                    QObject *parent = nullptr);
    ~PeerHttpClients() override;
    static std::unique_ptr<PeerHttpClients> create(AppContainer &container);

    PeerHttpClient &quickClient() const { return *quickClient_; }
    PeerHttpClient &longClient() const { return *longClient_; }
    PeerHttpClient &uploadClient() const { return *uploadClient_; }
    const std::shared_ptr<PeerFingerprintStore> &fingerprints() const { return fingerprints_; }

private:
    std::shared_ptr<PeerFingerprintStore> fingerprints_;
    std::unique_ptr<PeerHttpClient> quickClient_;
    std::unique_ptr<PeerHttpClient> longClient_;
    std::unique_ptr<PeerHttpClient> uploadClient_;
};
