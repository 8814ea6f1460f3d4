#pragma once

#include "core/model/favorite_device.h"
#include "net/http/http_types.h"
#include "net/http/rate_limiter.h"
#include "webcam/protocol/command_records.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/session/webcam_sessions_state.h"

#include <QObject>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class Router;
class WebcamSessionCoordinator;

// The webcam session routes. Made once and kept by the container, so the rate-limit buckets outlive server
// restarts. candidatesLimiter and sessionStateLimiter also serve the controller-session routes.
class WebcamRoutes : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 createBodyLimit = 262144;
    static constexpr qint64 bodyLimit = 65536;

    explicit WebcamRoutes(AppContainer &container, QObject *parent = nullptr);
    static std::unique_ptr<WebcamRoutes> create(AppContainer &container);

    AppContainer &container() const { return container_; }
    WebcamSessionCoordinator &coordinator() const;

    RateLimiter preflightLimiter{20};
    RateLimiter createSessionLimiter{8};
    RateLimiter candidatesLimiter{120};
    RateLimiter sessionStateLimiter{120};
    RateLimiter commandsLimiter{120};

    QCoro::Task<HttpResponse> handlePreflight(HttpRequest &request);
    QCoro::Task<HttpResponse> handleCreateSession(HttpRequest &request);
    QCoro::Task<HttpResponse> handlePostCandidates(HttpRequest &request, QString sessionId);
    QCoro::Task<HttpResponse> handleGetSession(HttpRequest &request, QString sessionId);
    QCoro::Task<HttpResponse> handleSessionCommand(HttpRequest &request, QString sessionId);
    QCoro::Task<HttpResponse> handleDeleteSession(HttpRequest &request, QString sessionId);

private:
    AppContainer &container_;
};

// Adds the six capture-side routes in their order.
void registerWebcamRoutes(WebcamRoutes &routes, Router &router);
// Makes the server register the capture-side routes at every start (desktop only).
void installWebcamRoutes(AppContainer &container);

// The paired device that sent the request: its pair-id and fingerprint headers name a paired device, and
// the certificate presented on this connection is that device's.
std::optional<FavoriteDevice> authenticatePairedPeer(AppContainer &container, const HttpRequest &request);
// The request carries the incoming session's token, pair id and controller fingerprint, on a connection
// that presented the controller's certificate.
bool authenticateSessionRequest(const WebcamSessionCoordinator &coordinator, const HttpRequest &request,
                                const QString &sessionId);

// The idempotent command entry: a repeat of a finished command id answers from the cache.
QCoro::Task<CommandReply> executeCommand(WebcamSessionCoordinator &coordinator, CommandRequestDto command);
void cacheCommandReply(WebcamSessionCoordinator &coordinator, const CommandRequestDto &command,
                       const CommandReply &reply);
QString canonicalCommandJson(const CommandRequestDto &command);
