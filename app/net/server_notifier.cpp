/*
 * Runs the HTTPS server through start, stop and restart and publishes its ServerState, whose
 * presence marks a server as running. startServer fills a router from the route families, listens,
 * and publishes the state once awaitServerReady has had the expected reply over a real connection.
 * stopServer ends sessions and mDNS first, then closes the server and clears the state. The
 * methods are coroutines, so the notifier can be destroyed while one is suspended; a QPointer
 * checked after the wait detects that.
 */
#include "net/server_notifier.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/startup.h"
#include "core/task_util.h"
#include "net/api_route.h"
#include "net/discovery/mdns_service.h"
#include "net/http/http_server.h"
#include "net/http/router.h"
#include "net/pairing_routes.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/peer/peer_urls.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrlQuery>
#include <qcoro/qcorotimer.h>

namespace {

const Logger &serverLog() {
    static const Logger log(QStringLiteral("Server"));
    return log;
}

class ReadinessError : public AppError {
public:
    ReadinessError(const QString &message, QUrl url) : AppError(message), url_(std::move(url)) {}
    const QUrl &url() const { return url_; }

private:
    QUrl url_;
};

} // namespace

ServerNotifier::ServerNotifier(AppContainer &container)
    : StateNotifier(std::nullopt), container_(container),
      pairingRoutes_(std::make_unique<PairingRoutes>(container, *this)) {}

// Closes the server only: a destructor cannot await, so ending sessions and mDNS in order takes a
// stopServer call beforehand.
ServerNotifier::~ServerNotifier() {
    if (state() && state()->httpServer)
        state()->httpServer->close();
}

std::unique_ptr<ServerNotifier> ServerNotifier::create(AppContainer &container) {
    auto server = std::make_unique<ServerNotifier>(container);
    ServerExtensions &extensions = server->extensions();
    // The mDNS hooks keep a reference to the container, which must therefore outlive them. The
    // route and session hooks stay empty here.
    extensions.startMdns = [&container](qint64 port) {
        // Service and port are parameters, not captures: the closure dies when this hook returns,
        // while its coroutine may still be suspended. Parameters live in the coroutine's frame.
        auto start = [](MdnsService &mdns, qint64 port) -> QCoro::Task<> {
            co_await mdns.startMdnsAdvertise(port);
            co_await mdns.startMdnsBrowse();
        };
        detachTask(start(container.get<MdnsService>(), port), serverLog(), QStringLiteral("Starting mDNS"));
    };
    // Stopping needs no service that was never started.
    extensions.stopMdnsAdvertising = [&container]() -> QCoro::Task<> {
        if (MdnsService *mdns = container.find<MdnsService>())
            co_await mdns->stopMdnsAdvertise();
    };
    extensions.stopMdnsBrowsing = [&container]() -> QCoro::Task<> {
        if (MdnsService *mdns = container.find<MdnsService>())
            co_await mdns->stopMdnsBrowse();
    };
    return server;
}

PairingRoutes &ServerNotifier::pairingRoutes() {
    return *pairingRoutes_;
}

// Hands out a reference, not a copy, so callers should not keep it across a state change.
const ServerState &ServerNotifier::currentState() const {
    if (!state())
        throw StateError(QStringLiteral("The server is not running"));
    return *state();
}

void ServerNotifier::updateState(const std::function<ServerState(const ServerState &)> &update) {
    if (state())
        setState(update(*state()));
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::startServerFromSettings() {
    const SettingsState &settings = container_.get<SettingsNotifier>().state();
    // startServer takes its arguments by value, so a settings change during the start does not
    // affect it.
    co_return co_await startServer(settings.deviceName, settings.port);
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::startServer(QString alias, qint64 port) {
    if (state()) {
        serverLog().info(QStringLiteral("Server already running."));
        co_return std::nullopt;
    }
    // Unusable input is replaced, not refused: a name of blanks becomes the default alias, and
    // port 0 or 70000 becomes 41291. The routes below must get these final values.
    alias = alias.trimmed();
    if (alias.isEmpty())
        alias = defaultAlias();
    if (port < 1 || port > 65535)
        port = 41291;

    // A copy, because it is still needed after the wait below.
    const StoredSecurityContext identity = container_.get<SecurityContextNotifier>().state();
    // Each start gets a new router, while the PairingRoutes object that registers on it is reused.
    auto router = std::make_shared<Router>();
    pairingRoutes_->registerPairingRoutes(*router, alias, identity.certificateHash, port);
    if (extensions_.registerControllerSessionRoutes)
        extensions_.registerControllerSessionRoutes(*router);
    if (extensions_.registerArtifactRoutes)
        extensions_.registerArtifactRoutes(*router);
    if (isDesktop() && extensions_.registerCaptureRoutes)
        extensions_.registerCaptureRoutes(*router);

    serverLog().info(QStringLiteral("Starting server..."));
    const QSslCertificate certificate(certificatePem(identity).toUtf8(), QSsl::Pem);
    const QSslKey key(privateKeyPem(identity).toUtf8(), QSsl::Rsa, QSsl::Pem);
    auto server = std::make_shared<HttpServer>(router, certificate, key);
    // The range check above makes the cast to quint16 lossless. Any IPv4 address includes the
    // loopback one that the readiness check calls.
    server->listen(QHostAddress::AnyIPv4, quint16(port));

    QPointer<ServerNotifier> self(this);
    try {
        co_await awaitServerReady(identity, quint16(port));
    } catch (...) {
        // The state is not published yet, so neither the destructor nor stopServer knows this
        // server; it has to be closed here. The same holds for the disposal case below.
        server->close();
        throw;
    }
    if (!self) {
        server->close();
        throw StateError(QStringLiteral("The server was disposed while starting"));
    }
    serverLog().info(QStringLiteral("Server started. (Port: %1, HTTPS only)").arg(port));
    ServerState started{server, alias, port, std::nullopt, std::nullopt};
    setState(started);
    // Reads the setting afresh after the wait, and advertises only once the server answers on the
    // port.
    if (container_.get<SettingsNotifier>().state().mdnsScan && extensions_.startMdns)
        extensions_.startMdns(port);
    co_return started;
}

QCoro::Task<> ServerNotifier::stopServer(bool fromShutdown) {
    serverLog().info(QStringLiteral("Stopping server..."));
    QPointer<ServerNotifier> self(this);
    // Each step runs even if an earlier one failed, and the first error is rethrown at the end. If
    // both mDNS steps fail, the caller sees the advertising error.
    std::exception_ptr first;
    auto guard = [&first](std::exception_ptr error) {
        if (!first)
            first = error;
    };
    if (!fromShutdown && extensions_.endSessionsPartially) {
        try {
            co_await extensions_.endSessionsPartially();
        } catch (...) {
            guard(std::current_exception());
        }
    }
    // extensions_ is a member, so self must be checked again after each wait before it is read.
    if (self && extensions_.stopMdnsAdvertising) {
        try {
            co_await extensions_.stopMdnsAdvertising();
        } catch (...) {
            guard(std::current_exception());
        }
    }
    if (self && extensions_.stopMdnsBrowsing) {
        try {
            co_await extensions_.stopMdnsBrowsing();
        } catch (...) {
            guard(std::current_exception());
        }
    }
    if (self) {
        try {
            if (state() && state()->httpServer)
                state()->httpServer->close();
        } catch (...) {
            guard(std::current_exception());
        }
        // Outside the try block, so the state is cleared even when closing throws.
        setState(std::nullopt);
    }
    serverLog().info(QStringLiteral("Server stopped."));
    if (first)
        std::rethrow_exception(first);
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::restartServerWith(QString alias, qint64 port) {
    // Stored before queuing, so a restart already under way can pick it up. If B is requested
    // while A is still stopping, A's run starts with B's name and port, and B's own run then
    // restarts with them again.
    restartAlias_ = std::move(alias);
    restartPort_ = port;
    // The closure is no coroutine itself: it passes the pointer to the static runRestart, whose
    // frame keeps its own copy.
    auto restart = [self = QPointer<ServerNotifier>(this)] { return runRestart(self); };
    co_return co_await restarts_.run(std::move(restart));
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::runRestart(QPointer<ServerNotifier> self) {
    if (!self)
        throw StateError(QStringLiteral("The server notifier is gone"));
    // An error from the stop propagates from here, and the start is then not attempted.
    co_await self->stopServer();
    if (!self)
        throw StateError(QStringLiteral("The server notifier is gone"));
    // Read after the stop: a request made meanwhile wins.
    co_return co_await self->startServer(self->restartAlias_, self->restartPort_);
}

QCoro::Task<> ServerNotifier::awaitServerReady(StoredSecurityContext identity, quint16 port) {
    QUrl url = peerUrl(apiRoutePath(ApiRoute::info), QStringLiteral("127.0.0.1"), port);
    QUrlQuery query;
    // Sending the server's own fingerprint as the device id is what provokes the 412 awaited
    // below.
    query.addQueryItem(QStringLiteral("deviceId"), identity.certificateHash);
    url.setQuery(query);
    QString lastError;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A fresh client each time, with no pins: it accepts whatever certificate the server shows.
        PeerClientOptions options;
        options.connectTimeout = std::chrono::milliseconds(500);
        PeerHttpClient client(options, identity, std::make_shared<PeerFingerprintStore>());
        PeerRequest request;
        request.url = url;
        try {
            const PeerResponse response = co_await client.send(request);
            // Only 412 counts as ready; another status, even 200, is noted and tried again.
            if (response.status == 412)
                co_return;
            lastError = QStringLiteral("Unexpected HTTPS readiness response: %1").arg(response.status);
        } catch (...) {
            // A failed connection is expected while the server comes up, so it is recorded and
            // does not end the loop.
            lastError = errorText(std::current_exception());
        }
        client.close();
        // No pause after the last try: 20 attempts have 19 pauses, 950 ms in total.
        if (attempt < 19)
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    // Reports the reason of the last attempt only; earlier ones were overwritten.
    throw ReadinessError(QStringLiteral("HTTPS server did not become ready: ") + lastError +
                             QStringLiteral(", uri=") + url.toString(),
                         url);
}
