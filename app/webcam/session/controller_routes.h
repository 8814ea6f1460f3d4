#pragma once

#include "net/http/http_types.h"
#include "net/http/rate_limiter.h"

#include <QString>
#include <functional>
#include <variant>

class OutgoingSessions;
class OutgoingSlotHost;
class Router;

// The routes on which a capture device pushes to the controller that opened a session on it: its session
// states and its ICE candidates. Every device registers them, since any device can be a controller.
class ControllerRoutes {
public:
    // The limiters are shared with the capture-side routes (state reads, candidates).
    ControllerRoutes(OutgoingSessions &sessions, OutgoingSlotHost &slot, RateLimiter &sessionStateLimiter,
                     RateLimiter &candidatesLimiter);

    void registerControllerSessionRoutes(Router &router);
    // The same routes, reaching their ControllerRoutes only when a request arrives.
    static void registerControllerSessionRoutes(Router &router, std::function<ControllerRoutes &()> routes);

    QCoro::Task<HttpResponse> handleControllerState(HttpRequest &request, QString sessionId);
    QCoro::Task<HttpResponse> handleControllerCandidates(HttpRequest &request, QString sessionId);
    bool authenticateControllerSessionRequest(const HttpRequest &request, const QString &sessionId) const;

private:
    QCoro::Task<std::variant<QString, HttpResponse>> readPush(HttpRequest &request, QString sessionId,
                                                              RateLimiter &limiter);

    OutgoingSessions &sessions_;
    OutgoingSlotHost &slot_;
    RateLimiter &sessionStateLimiter_;
    RateLimiter &candidatesLimiter_;
};
