#include "net/single_instance.h"

#include "core/app_identity.h"
#include "core/persistence_service.h"
#include "net/api_route.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"

#include <QUrlQuery>

QCoro::Task<bool> handOverToRunningInstance(PersistenceService &persistence) {
    const StoredSecurityContext identity = loadStoredSecurityContext(persistence);
    PeerClientOptions options;
    // A loopback connection is accepted or refused almost at once, so 100 ms is enough and bounds
    // the wait when nothing answers.
    options.connectTimeout = std::chrono::milliseconds(100);
    PeerHttpClient client(options, identity, std::make_shared<PeerFingerprintStore>());
    QUrl url =
        peerUrl(apiRoutePath(ApiRoute::show), QStringLiteral("127.0.0.1"), quint16(persistence.readPort()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), applicationId());
    url.setQuery(query);
    PeerRequest request;
    request.method = "POST";
    request.url = url;
    // Only our own instance holds this identity: whatever else listens on the port is not asked.
    request.expectedFingerprint = identity.certificateHash;
    try {
        const PeerResponse response = co_await client.send(request);
        co_return response.status >= 200 && response.status <= 299;
    } catch (const std::exception &) {
        co_return false;
    }
}
