/*
 * Builds three HTTP clients that differ in their time limits and share one device identity and one
 * fingerprint store, so a change in that store is seen by each of them.
 */
#include "net/peer/peer_http_clients.h"

#include "core/app_container.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_fingerprint_store_holder.h"
#include "net/security_context_notifier.h"

using namespace std::chrono_literals;

namespace {

// Long enough to never matter for a request, short of "no limit".
constexpr std::chrono::milliseconds thirtyDays = 30 * 24h;

} // namespace

// The clients take the store from the member, because the parameter has already been moved from;
// fingerprints_ must therefore stay declared before them. Durations go in as connect, receive,
// send, idle.
PeerHttpClients::PeerHttpClients(StoredSecurityContext identity,
                                 std::shared_ptr<PeerFingerprintStore> fingerprints, QObject *parent)
    : QObject(parent), fingerprints_(std::move(fingerprints)),
      quickClient_(createPeerHttpClient(2s, identity, fingerprints_, 2s, 2s, 15s, true)),
      longClient_(
          createPeerHttpClient(thirtyDays, identity, fingerprints_, std::nullopt, thirtyDays, 15s, true)),
      uploadClient_(createPeerHttpClient(10s, identity, fingerprints_, 120s, thirtyDays, 30s, false)) {}

PeerHttpClients::~PeerHttpClients() = default;

std::unique_ptr<PeerHttpClients> PeerHttpClients::create(AppContainer &container) {
    std::shared_ptr<PeerFingerprintStore> fingerprints = container.get<PeerFingerprintStoreHolder>().store();
    return std::make_unique<PeerHttpClients>(container.get<SecurityContextNotifier>().state(),
                                             std::move(fingerprints));
}
