#pragma once

#include "net/discovery/discovery_http_client.h"

#include <QObject>
#include <memory>

class AppContainer;

// The container's DiscoveryHttpClient, wired to the quick peer client, the identity, the running server
// and the settings.
class DiscoveryService : public QObject {
    Q_OBJECT
public:
    explicit DiscoveryService(AppContainer &container);
    static std::unique_ptr<DiscoveryService> create(AppContainer &container) {
        return std::make_unique<DiscoveryService>(container);
    }
    DiscoveryHttpClient &client() { return *client_; }

private:
    std::unique_ptr<DiscoveryHttpClient> client_;
};
