#pragma once

#include "core/model/stored_security_context.h"
#include "core/notifier.h"
#include "core/serial_runner.h"
#include "net/server_state.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class PairingRoutes;
class Router;

// What other subsystems plug into the server's lifecycle; the app sets each, a test only those it needs.
struct ServerExtensions {
    std::function<void(Router &)> registerControllerSessionRoutes;
    std::function<void(Router &)> registerArtifactRoutes;
    std::function<void(Router &)> registerCaptureRoutes; // desktop only
    std::function<void(qint64 port)> startMdns;          // advertising and browsing, not awaited
    std::function<QCoro::Task<>()> stopMdnsAdvertising;
    std::function<QCoro::Task<>()> stopMdnsBrowsing;
    std::function<QCoro::Task<>()> endSessionsPartially; // incoming, outgoing and local sessions
};

// The HTTPS server's lifecycle and the published ServerState (none while no server runs). Owns the route
// families, so rate-limit buckets survive restarts.
class ServerNotifier : public StateNotifier<std::optional<ServerState>> {
    Q_OBJECT
public:
    explicit ServerNotifier(AppContainer &container);
    ~ServerNotifier() override;
    static std::unique_ptr<ServerNotifier> create(AppContainer &container);

    ServerExtensions &extensions() { return extensions_; }
    PairingRoutes &pairingRoutes();

    // Reads the device name and port from the settings.
    QCoro::Task<std::optional<ServerState>> startServerFromSettings();
    // None when a server runs already. Fails when binding or the readiness check fails.
    QCoro::Task<std::optional<ServerState>> startServer(QString alias, qint64 port);
    QCoro::Task<> stopServer(bool fromShutdown = false);
    // Stops the server and starts it again. Restarts run one after another, so two never interleave their
    // stops and starts; each starts with the name and port of the latest request.
    QCoro::Task<std::optional<ServerState>> restartServerWith(QString alias, qint64 port);

    // The route families' view of the server: fails when none runs.
    const ServerState &currentState() const;
    // No change when no server runs.
    void updateState(const std::function<ServerState(const ServerState &)> &update);

    // Readiness: the own "info" answers 412 "Self-discovered" (20 tries, 50 ms apart, 500 ms connect limit).
    static QCoro::Task<> awaitServerReady(StoredSecurityContext identity, quint16 port);

private:
    AppContainer &container_;
    ServerExtensions extensions_;
    std::unique_ptr<PairingRoutes> pairingRoutes_;
    SerialRunner restarts_;
    // The name and port of the latest restart request.
    QString restartAlias_;
    qint64 restartPort_ = 0;

    static QCoro::Task<std::optional<ServerState>> runRestart(QPointer<ServerNotifier> self);
};
