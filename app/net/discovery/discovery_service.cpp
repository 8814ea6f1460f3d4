/*
 * Builds the DiscoveryHttpClient that this service owns from the container's notifiers and its
 * quick peer client. The certificate hash is read once, here, while alias and port are looked up
 * again whenever the client calls ownEndpoint.
 */
#include "net/discovery/discovery_service.h"

#include "core/app_container.h"
#include "core/settings_notifier.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_http_clients.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"

DiscoveryService::DiscoveryService(AppContainer &container) {
    PeerHttpClients &clients = container.get<PeerHttpClients>();
    ServerNotifier &server = container.get<ServerNotifier>();
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    NetworkLogNotifier &log = container.get<NetworkLogNotifier>();
    // Holds references, so the server and settings notifiers must outlive client_. Without a
    // server state both server fields stay empty and the client picks its own fallback.
    auto ownEndpoint = [&server, &settings] {
        OwnEndpoint own;
        if (const auto &s = server.state()) {
            own.serverAlias = s->alias;
            own.serverPort = s->port;
        }
        own.settingsAlias = settings.state().deviceName;
        own.settingsPort = settings.state().port;
        return own;
    };
    client_ = std::make_unique<DiscoveryHttpClient>(
        clients.quickClient(), *clients.fingerprints(), localDeviceInfo(container.deviceRawInfo()),
        container.get<SecurityContextNotifier>().state().certificateHash, ownEndpoint,
        [&log](const QString &line) { log.addNetworkLog(line); });
}
