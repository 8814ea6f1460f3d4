/*
 * Wraps a shared fingerprint store in a QObject that the state container can hold; create() gives
 * it a new store running on the default steady clock.
 */
#include "net/peer/peer_fingerprint_store_holder.h"

#include "net/peer/peer_fingerprint_store.h"

PeerFingerprintStoreHolder::PeerFingerprintStoreHolder(std::shared_ptr<PeerFingerprintStore> store,
                                                       QObject *parent)
    : QObject(parent), store_(std::move(store)) {}

std::unique_ptr<PeerFingerprintStoreHolder> PeerFingerprintStoreHolder::create(AppContainer &) {
    return std::make_unique<PeerFingerprintStoreHolder>(std::make_shared<PeerFingerprintStore>());
}
