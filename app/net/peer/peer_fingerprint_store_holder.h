#pragma once

#include <QObject>
#include <memory>

class AppContainer;
class PeerFingerprintStore;

// Gives the app's one fingerprint store a place in the state container; it starts empty.
class PeerFingerprintStoreHolder : public QObject {
    Q_OBJECT
public:
    explicit PeerFingerprintStoreHolder(std::shared_ptr<PeerFingerprintStore> store,
                                        QObject *parent = nullptr);
    static std::unique_ptr<PeerFingerprintStoreHolder> create(AppContainer &container);

    const std::shared_ptr<PeerFingerprintStore> &store() const { return store_; }

private:
    std::shared_ptr<PeerFingerprintStore> store_;
};
