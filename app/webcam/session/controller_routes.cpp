/*
 * Receives a capture device's pushes, session states and ICE candidates, and hands them to
 * OutgoingSessions. Both handlers start with readPush, which applies the rate limit, checks the
 * credentials against the current outgoing session and reads a bounded body. The handler then
 * parses the JSON and applies it, and turns format errors into protocol replies. Nothing reaches
 * the sessions unless all these steps succeed.
 */
#include "webcam/session/controller_routes.h"

#include "core/secure_random.h"
#include "net/http/json_reply.h"
#include "net/http/router.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/protocol/protocol_error_reply.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/session_state_records.h"
#include "webcam/protocol/tokens.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

namespace {

// Bounds the body of either push, so a peer cannot make the controller buffer more than 64 KiB.
constexpr qint64 maxPushBytes = 65536;

HttpResponse emptyOk() {
    return jsonReply(200, std::nullopt, std::nullopt, Json::object(), true);
}

} // namespace

ControllerRoutes::ControllerRoutes(OutgoingSessions &sessions, OutgoingSlotHost &slot,
                                   RateLimiter &sessionStateLimiter, RateLimiter &candidatesLimiter)
    : sessions_(sessions), slot_(slot), sessionStateLimiter_(sessionStateLimiter),
      candidatesLimiter_(candidatesLimiter) {}

void ControllerRoutes::registerControllerSessionRoutes(Router &router) {
    // The handlers keep this pointer, so the object must outlive the router's use of them.
    registerControllerSessionRoutes(router, [this]() -> ControllerRoutes & { return *this; });
}

void ControllerRoutes::registerControllerSessionRoutes(Router &router,
                                                       std::function<ControllerRoutes &()> routes) {
    // Each handler holds its own copy of routes and calls it per request, so the ControllerRoutes
    // need not exist at registration.
    router.add("PUT", QStringLiteral("/orvane/remote/webcam/controller-sessions/<sessionId>/state"),
               [routes](HttpRequest &request) {
                   return routes().handleControllerState(
                       request, request.pathParams.value(QStringLiteral("sessionId")));
               });
    router.post(QStringLiteral("/orvane/remote/webcam/controller-sessions/<sessionId>/candidates"),
                [routes](HttpRequest &request) {
                    return routes().handleControllerCandidates(
                        request, request.pathParams.value(QStringLiteral("sessionId")));
                });
}

// Every check must pass: the session id, bearer token, pair id, named fingerprint and connection
// certificate all have to belong to the one current outgoing session. With no such session each
// push is refused, and the caller gets one plain false whichever check failed.
bool ControllerRoutes::authenticateControllerSessionRequest(const HttpRequest &request,
                                                            const QString &sessionId) const {
    if (!isOpaqueId(sessionId))
        return false;
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId)
        return false;
    const std::optional<QString> bearer = bearerToken(request.header("authorization"));
    if (!bearer)
        return false;
    if (QString::fromUtf8(request.header("x-webcam-pair-id")) != session->pairedDeviceId)
        return false;
    // Both sides are lowercased, so "AB12" and "ab12" count as the same fingerprint.
    const QString fingerprint = session->device.fingerprint.toLower();
    if (QString::fromUtf8(request.header("x-webcam-fingerprint")).toLower() != fingerprint)
        return false;
    // The header names the device; the certificate on this connection proves it.
    if (request.clientCertificateFingerprint.toLower() != fingerprint)
        return false;
    // The comparison is constant-time, so its duration does not show how much of a token matched.
    return constantTimeEquals(session->sessionToken, *bearer);
}

// The checks both pushes start with: rate limit, the session's credentials, the body size. The body, or
// the reply that refuses the push.
QCoro::Task<std::variant<QString, HttpResponse>>
ControllerRoutes::readPush(HttpRequest &request, QString sessionId, RateLimiter &limiter) {
    // The limit comes first, so pushes with wrong credentials use it up too. The body comes last,
    // so it is not read for a refused caller.
    if (!allowRequest(limiter, request.clientAddress))
        co_return rateLimitedReply();
    if (!authenticateControllerSessionRequest(request, sessionId))
        co_return errorReply(401, QStringLiteral("invalid-session-token"));
    std::optional<QString> body = co_await readBodyLimited(request, maxPushBytes);
    if (!body)
        co_return errorReply(413, QStringLiteral("invalid-session-state"));
    co_return std::move(*body);
}

QCoro::Task<HttpResponse> ControllerRoutes::handleControllerState(HttpRequest &request, QString sessionId) {
    const auto body = co_await readPush(request, sessionId, sessionStateLimiter_);
    // The variant holds either the body or a finished reply, and a reply is sent on unchanged.
    if (const HttpResponse *refused = std::get_if<HttpResponse>(&body))
        co_return *refused;
    try {
        // Decoding and parsing finish before the sessions are touched, so a malformed push changes
        // no state.
        sessions_.applyRemoteSessionState(parseSessionState(decodeProtocolJson(std::get<QString>(body))));
    } catch (const FormatError &) {
        co_return errorReply(400, QStringLiteral("invalid-session-state"));
    }
    co_return emptyOk();
}

QCoro::Task<HttpResponse> ControllerRoutes::handleControllerCandidates(HttpRequest &request,
                                                                       QString sessionId) {
    const auto body = co_await readPush(request, sessionId, candidatesLimiter_);
    if (const HttpResponse *refused = std::get_if<HttpResponse>(&body))
        co_return *refused;
    // Kept outside the try block, so that parsing and applying each have their own error handling.
    std::optional<IceCandidateBatchDto> batch;
    try {
        batch = parseIceCandidateBatch(decodeProtocolJson(std::get<QString>(body)));
    } catch (const FormatError &) {
        co_return errorReply(400, QStringLiteral("ice-failed"));
    }
    // Holds what addRemoteCandidates refused with: a format error becomes 400 "ice-failed", while
    // a WebcamProtocolError keeps its own status and code. Other exceptions pass through to the
    // caller.
    std::optional<WebcamProtocolError> refused;
    try {
        co_await sessions_.addRemoteCandidates(*batch);
    } catch (const FormatError &) {
        refused = WebcamProtocolError(400, QStringLiteral("ice-failed"));
    } catch (const WebcamProtocolError &error) {
        refused = error;
    }
    if (refused)
        co_return protocolErrorReply(*refused);
    co_return emptyOk();
}
