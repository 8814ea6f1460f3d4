/*
 * Serves the capture side of webcam sessions over HTTP: a request is authenticated, its body,
 * where it has one, is read under a size limit and parsed, and the work goes to the
 * WebcamSessionCoordinator. Preflight and create identify the caller through the paired list,
 * while the other four routes check the credentials of the incoming session. Protocol errors and
 * malformed bodies become error replies in the handlers. Commands pass through executeCommand,
 * which answers repeats from the results stored with the session and queues new ones on its
 * runtime's chain. Session state stays in the coordinator; the routes object itself holds just the
 * container and the rate limiters.
 */
#include "webcam/session/webcam_routes.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/secure_random.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/json_reply.h"
#include "net/http/router.h"
#include "net/server_notifier.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_error_reply.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/tokens.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/capture_commands.h"
#include "webcam/session/webcam_session_coordinator.h"

namespace {

// sessionPath in the coordinator's file spells out the same path, so a change here has to be made
// there too.
const QString prefix = QStringLiteral("/orvane/remote/webcam");

HttpResponse emptyReply() {
    return jsonReply(200, std::nullopt, std::nullopt, Json::object(), true);
}

HttpResponse recordReply(int status, const Json &body) {
    return jsonReply(status, std::nullopt, std::nullopt, body, true);
}

// An empty first value is refused before the comparison, so a request without a certificate
// fingerprint fails even against an empty stored one. Case is ignored: "AB12" matches "ab12".
bool sameFingerprint(const QString &a, const QString &b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

WebcamRoutes::WebcamRoutes(AppContainer &container, QObject *parent)
    : QObject(parent), container_(container) {}

std::unique_ptr<WebcamRoutes> WebcamRoutes::create(AppContainer &container) {
    return std::make_unique<WebcamRoutes>(container);
}

WebcamSessionCoordinator &WebcamRoutes::coordinator() const {
    return container_.get<WebcamSessionCoordinator>();
}

void registerWebcamRoutes(WebcamRoutes &routes, Router &router) {
    // The handlers below keep this pointer, so the routes object has to outlive every router it is
    // registered on.
    WebcamRoutes *r = &routes;
    router.get(prefix + QStringLiteral("/preflight"), [r](HttpRequest &q) { return r->handlePreflight(q); });
    router.post(prefix + QStringLiteral("/sessions"),
                [r](HttpRequest &q) { return r->handleCreateSession(q); });
    router.post(prefix + QStringLiteral("/sessions/<sessionId>/candidates"), [r](HttpRequest &q) {
        // value() returns a temporary, and the handler takes the id by value, so its coroutine
        // keeps a copy of its own while it is suspended.
        return r->handlePostCandidates(q, q.pathParams.value(QStringLiteral("sessionId")));
    });
    router.get(prefix + QStringLiteral("/sessions/<sessionId>"), [r](HttpRequest &q) {
        return r->handleGetSession(q, q.pathParams.value(QStringLiteral("sessionId")));
    });
    router.post(prefix + QStringLiteral("/sessions/<sessionId>/commands"), [r](HttpRequest &q) {
        return r->handleSessionCommand(q, q.pathParams.value(QStringLiteral("sessionId")));
    });
    router.del(prefix + QStringLiteral("/sessions/<sessionId>"), [r](HttpRequest &q) {
        return r->handleDeleteSession(q, q.pathParams.value(QStringLiteral("sessionId")));
    });
}

// Stores a callback and registers nothing yet. The callback holds the container by reference, so
// the container must still exist whenever the server runs it.
void installWebcamRoutes(AppContainer &container) {
    // The routes (and with the first request the sessions and the media engine) are made when needed.
    container.get<ServerNotifier>().extensions().registerCaptureRoutes = [&container](Router &router) {
        registerWebcamRoutes(container.get<WebcamRoutes>(), router);
    };
}

std::optional<FavoriteDevice> authenticatePairedPeer(AppContainer &container, const HttpRequest &request) {
    const QByteArray pairId = request.header("x-webcam-pair-id");
    const QByteArray fingerprint = request.header("x-webcam-fingerprint");
    if (pairId.isEmpty() || fingerprint.isEmpty())
        return std::nullopt;
    const std::optional<FavoriteDevice> device =
        container.get<FavoriteDevicesNotifier>().findById(QString::fromUtf8(pairId));
    // An entry can be found by the id and still have no pair id of its own; it does not count as
    // paired.
    if (!device || !device->pairId)
        return std::nullopt;
    if (device->fingerprint.toLower() != QString::fromUtf8(fingerprint).toLower())
        return std::nullopt;
    // A fingerprint is public: only the certificate on this very connection proves who is calling.
    if (!sameFingerprint(request.clientCertificateFingerprint, device->fingerprint))
        return std::nullopt;
    return device;
}

// Every failed check gives the same false, so the caller's reply cannot tell an unknown session
// from a wrong token.
bool authenticateSessionRequest(const WebcamSessionCoordinator &coordinator, const HttpRequest &request,
                                const QString &sessionId) {
    if (!isOpaqueId(sessionId))
        return false;
    // There is one incoming slot, so the requested id is compared with the session in it instead
    // of being looked up.
    const auto &incoming = coordinator.incoming();
    if (!incoming || incoming->sessionId != sessionId)
        return false;
    const std::optional<QString> token = bearerToken(request.header("authorization"));
    if (!token)
        return false;
    if (QString::fromUtf8(request.header("x-webcam-pair-id")) != incoming->pairedDeviceId)
        return false;
    if (QString::fromUtf8(request.header("x-webcam-fingerprint")).toLower() !=
        incoming->controller.fingerprint.toLower())
        return false;
    if (!sameFingerprint(request.clientCertificateFingerprint, incoming->controller.fingerprint))
        return false;
    // The token is compared last and in constant time, so the response time does not tell how much
    // of a wrong token was right.
    return constantTimeEquals(incoming->sessionToken, *token);
}

QCoro::Task<HttpResponse> WebcamRoutes::handlePreflight(HttpRequest &request) {
    // The limiter runs before the authentication, so requests that turn out to be unpaired use up
    // the address's allowance as well.
    if (!preflightLimiter.allowRequest(request.clientAddress))
        co_return rateLimitedReply();
    const std::optional<FavoriteDevice> caller = authenticatePairedPeer(container_, request);
    if (!caller)
        co_return errorReply(401, QStringLiteral("unpaired-devices"));
    try {
        const CapabilitiesDto capabilities = co_await coordinator().describeCapabilities(*caller);
        co_return recordReply(200, encodeCapabilities(capabilities));
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<HttpResponse> WebcamRoutes::handleCreateSession(HttpRequest &request) {
    if (!createSessionLimiter.allowRequest(request.clientAddress))
        co_return rateLimitedReply();
    const std::optional<FavoriteDevice> caller = authenticatePairedPeer(container_, request);
    if (!caller)
        co_return errorReply(401, QStringLiteral("unpaired-devices"));
    // The body is read only for a paired caller. The limit of 262144 is four times the 65536 of
    // the candidate and command bodies; a body that yields no value here is answered with 413.
    const std::optional<QString> body = co_await readBodyLimited(request, createBodyLimit);
    if (!body)
        co_return errorReply(413, QStringLiteral("invalid-session-state"));
    try {
        const CreateSessionRequestDto create = parseCreateSessionRequest(decodeProtocolJson(*body));
        const CreateSessionResponseDto response =
            co_await coordinator().createIncomingSession(*caller, create, request.clientAddress);
        co_return recordReply(201, encodeCreateSessionResponse(response));
    } catch (const FormatError &) {
        co_return errorReply(400, QStringLiteral("invalid-session-state"));
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<HttpResponse> WebcamRoutes::handlePostCandidates(HttpRequest &request, QString sessionId) {
    if (!candidatesLimiter.allowRequest(request.clientAddress))
        co_return rateLimitedReply();
    if (!authenticateSessionRequest(coordinator(), request, sessionId))
        co_return errorReply(401, QStringLiteral("invalid-session-token"));
    const std::optional<QString> body = co_await readBodyLimited(request, bodyLimit);
    if (!body)
        co_return errorReply(413, QStringLiteral("invalid-session-state"));
    try {
        const IceCandidateBatchDto batch = parseIceCandidateBatch(decodeProtocolJson(*body));
        // The session may have ended, and another taken its place, while the body was read.
        co_await coordinator().addIncomingCandidates(sessionId, batch);
        co_return emptyReply();
    } catch (const FormatError &) {
        // The code for a malformed body depends on the route: "ice-failed" here,
        // "invalid-session-state" for a create and "invalid-command" for a command.
        co_return errorReply(400, QStringLiteral("ice-failed"));
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<HttpResponse> WebcamRoutes::handleGetSession(HttpRequest &request, QString sessionId) {
    if (!sessionStateLimiter.allowRequest(request.clientAddress))
        co_return rateLimitedReply();
    WebcamSessionCoordinator &sessions = coordinator();
    // Nothing suspends between this check and the reading of the state below, so the session that
    // was authenticated is the one reported.
    if (!authenticateSessionRequest(sessions, request, sessionId))
        co_return errorReply(401, QStringLiteral("invalid-session-token"));
    try {
        // Must come before the state is read: this request may be what moves a reconnecting
        // session back to previewing, and the reply should already show it.
        sessions.resumeIfReconnected();
        co_return recordReply(200, encodeSessionState(sessions.incomingStateFor(sessionId)));
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<HttpResponse> WebcamRoutes::handleSessionCommand(HttpRequest &request, QString sessionId) {
    if (!commandsLimiter.allowRequest(request.clientAddress))
        co_return rateLimitedReply();
    if (!authenticateSessionRequest(coordinator(), request, sessionId))
        co_return errorReply(401, QStringLiteral("invalid-session-token"));
    const std::optional<QString> body = co_await readBodyLimited(request, bodyLimit);
    if (!body)
        co_return errorReply(413, QStringLiteral("invalid-command"));
    try {
        const CommandRequestDto command = parseCommand(decodeProtocolJson(*body));
        const CommandReply reply = co_await executeCommand(coordinator(), command);
        // The status belongs to the command's reply, so a repeat gets the status of the first run
        // and not a fixed 200.
        co_return recordReply(reply.status, reply.body);
    } catch (const FormatError &) {
        co_return errorReply(400, QStringLiteral("invalid-command"));
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<HttpResponse> WebcamRoutes::handleDeleteSession(HttpRequest &request, QString sessionId) {
    WebcamSessionCoordinator &sessions = coordinator();
    // A failed check answers 404 where the other session routes answer 401, so deleting a session
    // that is already gone reads as not found.
    if (!authenticateSessionRequest(sessions, request, sessionId))
        co_return errorReply(404, QStringLiteral("session-not-found"));
    const QString reason = QStringLiteral("remote-request");
    // Awaited, so the reply goes out after the end has completed.
    co_await sessions.endIncomingSession(true, reason);
    co_return emptyReply();
}

// Encodes the parsed command and not the received text, so two requests that differ only in
// spacing count as the same command.
QString canonicalCommandJson(const CommandRequestDto &command) {
    return canonicalJson(encodeCommand(command));
}

QCoro::Task<CommandReply> executeCommand(WebcamSessionCoordinator &coordinator, CommandRequestDto command) {
    // This reference into the coordinator's state is used only before the first suspension; what
    // the queued command needs is copied out of it below.
    const auto &incoming = coordinator.incoming();
    if (!incoming)
        throw WebcamProtocolError(404, QStringLiteral("session-not-found"));
    // One id stands for one request. If "a1" was answered with 200, the same request under "a1"
    // gets that stored 200 and body without running again, while a different request under "a1"
    // gets 409.
    const auto cached = incoming->commandResults.constFind(command.commandId);
    if (cached != incoming->commandResults.constEnd()) {
        if (cached->canonicalRequest == canonicalCommandJson(command))
            co_return CommandReply{cached->status, cached->body};
        throw WebcamProtocolError(409, QStringLiteral("invalid-command"));
    }
    // Repeats were answered above, so a full cache still serves them and refuses new ids only.
    if (incoming->commandResults.size() >= maxCachedCommands)
        throw WebcamProtocolError(429, QStringLiteral("rate-limited"));
    // The runtime outlives the session's end while this command waits on its chain.
    const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
    // The session is passed by id because it may have ended or been replaced by the time this
    // command's turn comes.
    auto run = [&coordinator, sessionId = incoming->sessionId, command] {
        return runQueuedCommand(coordinator, sessionId, command);
    };
    co_return co_await runtime->commandChain.run(run);
}

void cacheCommandReply(WebcamSessionCoordinator &coordinator, const CommandRequestDto &command,
                       const CommandReply &reply) {
    const auto &incoming = coordinator.incoming();
    // The first reply stored for an id stays; a later one for the same id is dropped, as is a
    // reply that arrives after the session has gone.
    if (!incoming || incoming->commandResults.contains(command.commandId))
        return;
    // The stored session is read-only, so the map is copied, extended and put back with a changed
    // copy of the session. This raises no revision and pushes nothing to the controller.
    QMap<QString, CachedCommandResult> results = incoming->commandResults;
    results.insert(command.commandId,
                   CachedCommandResult{canonicalCommandJson(command), reply.status, reply.body});
    coordinator.storeIncomingSession(incoming->copyWith({.commandResults = results}));
}
