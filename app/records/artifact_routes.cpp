/*
 * Turns the HTTP requests for a session's artifacts into calls on the transfer service and its
 * results into JSON replies. Every handler begins with admit, which yields either a refusal to
 * send back at once or the authentication that the rest of the handler uses. Prepare, status and
 * delete then go to the service, whose WebcamProtocolError becomes the error reply, while media
 * and poster uploads are passed to the receiver with their body unread. A single ArtifactRoutes,
 * held by the registration hook, serves each router it is given.
 */
#include "records/artifact_routes.h"

#include "core/app_container.h"
#include "net/http/json_reply.h"
#include "net/http/router.h"
#include "net/server_notifier.h"
#include "records/artifact_receive_pipeline.h"
#include "records/artifact_transfer_service.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_error_reply.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/webcam_protocol_error.h"

namespace {

// The placeholder names are the keys that sessionIdOf and artifactIdOf look up, so they must
// change together.
const QString artifactPath =
    QStringLiteral("/orvane/remote/webcam/controller-sessions/<sessionId>/artifacts/<artifactId>");

HttpResponse okReply(const Json &body) {
    return jsonReply(200, std::nullopt, std::nullopt, body, true);
}

QString sessionIdOf(const HttpRequest &request) {
    return request.pathParams.value(QStringLiteral("sessionId"));
}
QString artifactIdOf(const HttpRequest &request) {
    return request.pathParams.value(QStringLiteral("artifactId"));
}

} // namespace

ArtifactRoutes::ArtifactRoutes(AppContainer &container, std::shared_ptr<ArtifactUploadReceiver> receiver,
                               RateLimiter::Clock clock)
    : container_(container), receiver_(std::move(receiver)), prepare_(preparePerMinute, clock),
      media_(mediaPerMinute, clock), poster_(posterPerMinute, clock), status_(statusPerMinute, clock),
      cancel_(cancelPerMinute, clock) {}

ArtifactTransferService &ArtifactRoutes::service() {
    return container_.get<ArtifactTransferService>();
}

// The handlers capture this, so the object has to outlive the router; installArtifactRoutes sees
// to it by sharing ownership with the hook.
void ArtifactRoutes::registerArtifactRoutes(Router &router) {
    router.post(artifactPath + QStringLiteral("/prepare"),
                [this](HttpRequest &request) { return handleArtifactPrepare(request); });
    router.post(artifactPath + QStringLiteral("/media"), [this](HttpRequest &request) {
        return handleArtifactUpload(request, ArtifactContentKind::media);
    });
    router.post(artifactPath + QStringLiteral("/poster"), [this](HttpRequest &request) {
        return handleArtifactUpload(request, ArtifactContentKind::poster);
    });
    router.get(artifactPath, [this](HttpRequest &request) { return handleArtifactStatusRequest(request); });
    router.del(artifactPath, [this](HttpRequest &request) { return handleArtifactDelete(request); });
}

// On return exactly one of refusal and auth is set, which is why handlers may dereference auth
// once they have ruled out a refusal. The limiter comes first: a request over the limit costs no
// authentication, and one that fails authentication has still used up a token.
ArtifactRoutes::Admission ArtifactRoutes::admit(RateLimiter &limiter, const HttpRequest &request) {
    Admission admission{sessionIdOf(request), artifactIdOf(request), std::nullopt, std::nullopt};
    if (!limiter.allowRequest(request.clientAddress))
        admission.refusal = rateLimitedArtifactReply();
    else if (!(admission.auth =
                   service().authenticateArtifactRequest(request, admission.sessionId, admission.artifactId)))
        admission.refusal = errorReply(401, QStringLiteral("transfer-expired"));
    return admission;
}

QCoro::Task<HttpResponse> ArtifactRoutes::handleArtifactPrepare(HttpRequest &request) {
    const Admission in = admit(prepare_, request);
    if (in.refusal)
        co_return *in.refusal;
    // A body that is not UTF-8 fails in the reader, outside this mapping.
    const std::optional<QString> body = co_await readBodyLimited(request, 65536);
    // No value means that the body exceeded the limit of 65536 bytes (64 KiB).
    if (!body)
        co_return errorReply(413, QStringLiteral("invalid-artifact-manifest"));
    std::optional<ArtifactManifestDto> manifest;
    try {
        manifest = parseArtifactManifest(decodeProtocolJson(*body));
    } catch (const FormatError &) {
        manifest.reset();
    }
    if (!manifest)
        co_return errorReply(400, QStringLiteral("invalid-artifact-manifest"));
    // The authentication was for the artifact in the path, so a manifest naming another one must
    // not reach the service. It is well formed, hence 409 rather than the 400 above.
    if (manifest->artifactId != in.artifactId)
        co_return errorReply(409, QStringLiteral("invalid-artifact-manifest"));
    std::optional<WebcamProtocolError> failure;
    PrepareResponseDto reply;
    try {
        // The pair id and lease token come from the authentication, not from the body.
        reply = co_await service().prepareIncomingArtifact(*manifest, in.auth->pairId, in.sessionId,
                                                           in.auth->leaseToken);
    } catch (const WebcamProtocolError &error) {
        failure = error;
    }
    if (failure)
        co_return protocolErrorReply(*failure);
    co_return okReply(encodePrepareResponse(reply));
}

QCoro::Task<HttpResponse> ArtifactRoutes::handleArtifactUpload(HttpRequest &request,
                                                               ArtifactContentKind content) {
    // Separate limiters keep posters from using up the media allowance: after 12 media uploads in
    // a burst, a client can still send posters.
    const Admission in = admit(content == ArtifactContentKind::media ? media_ : poster_, request);
    if (in.refusal)
        co_return *in.refusal;
    // The routes live as long as the server notifier: hold the receiver for the whole upload.
    const std::shared_ptr<ArtifactUploadReceiver> receiver = receiver_;
    co_return co_await receiver->receiveArtifactUpload(request, in.sessionId, in.artifactId, content,
                                                       *in.auth);
}

QCoro::Task<HttpResponse> ArtifactRoutes::handleArtifactStatusRequest(HttpRequest &request) {
    const Admission in = admit(status_, request);
    if (in.refusal)
        co_return *in.refusal;
    try {
        // The lookup sits inside the try because the service reports its refusal by throwing.
        co_return okReply(encodeTransferStatus(service().transferStatusFor(in.sessionId, in.artifactId)));
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<HttpResponse> ArtifactRoutes::handleArtifactDelete(HttpRequest &request) {
    const Admission in = admit(cancel_, request);
    if (in.refusal)
        co_return *in.refusal;
    std::optional<WebcamProtocolError> failure;
    try {
        // Whatever the outcome (canceled, complete already, nothing to cancel), the reply is {}.
        co_await service().cancelIncomingArtifact(in.sessionId, in.artifactId);
    } catch (const WebcamProtocolError &error) {
        failure = error;
    }
    if (failure)
        co_return protocolErrorReply(*failure);
    co_return okReply(Json::object());
}

void installArtifactRoutes(AppContainer &container, RateLimiter::Clock limiterClock,
                           std::shared_ptr<ArtifactUploadReceiver> receiver) {
    // The default receiver is created once here and then shared by all uploads.
    if (!receiver)
        receiver = ArtifactReceivePipeline::create(container);
    auto routes = std::make_shared<ArtifactRoutes>(container, std::move(receiver), std::move(limiterClock));
    // The lambda's copy of the shared pointer keeps the routes and their limiter counts alive
    // between server starts; each start only registers them on its router.
    container.get<ServerNotifier>().extensions().registerArtifactRoutes = [routes](Router &router) {
        routes->registerArtifactRoutes(router);
    };
}
