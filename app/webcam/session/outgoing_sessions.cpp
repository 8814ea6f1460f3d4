#include "webcam/session/outgoing_sessions.h"

#include "core/app_container.h"
#include "core/frame_stats.h"
#include "core/logging.h"
#include "core/model/record_entry.h"
#include "core/persistence_service.h"
#include "core/secure_random.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/scan_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "records/records_notifier.h"
#include "webcam/media/codec_negotiation.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/rtc_statistics.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/session/controller_errors.h"
#include "webcam/session/controller_routes.h"
#include "webcam/session/record_failure.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

namespace {

const Logger &sessionLog() {
    static const Logger log(QStringLiteral("WebcamSession"));
    return log;
}

WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

void throwIfCanceled(const CancelToken &cancel) {
    if (cancel.isCanceled())
        throw RequestCanceledError(cancel.reason());
}

// Timers are dropped with deleteLater: a timer may be dropped from its own timeout handler.
void dropTimer(std::unique_ptr<QTimer> &timer) {
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

std::unique_ptr<QTimer> makeTimer(std::chrono::milliseconds interval, bool singleShot) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(singleShot);
    timer->setInterval(interval);
    return timer;
}

bool isDone(WebcamSessionPhase phase) {
    return phase == WebcamSessionPhase::windingDown || phase == WebcamSessionPhase::ended ||
           phase == WebcamSessionPhase::failed;
}

IceCandidate toEngineCandidate(const IceCandidateDto &dto) {
    return IceCandidate{dto.candidate, dto.sdpMid,
                        dto.sdpMLineIndex ? std::optional<int>(int(*dto.sdpMLineIndex)) : std::nullopt};
}

} // namespace

OutgoingSessionRuntime::OutgoingSessionRuntime() = default;
OutgoingSessionRuntime::~OutgoingSessionRuntime() = default;

OutgoingWebcamSession OutgoingWebcamSession::copyWith(const Changes &changes) const {
    OutgoingWebcamSession next = *this;
    if (changes.remoteState)
        next.remoteState = *changes.remoteState;
    if (changes.phase)
        next.phase = *changes.phase;
    if (changes.connected)
        next.connected = *changes.connected;
    if (changes.starting)
        next.starting = *changes.starting;
    if (changes.pendingArtifactIds)
        next.pendingArtifactIds = *changes.pendingArtifactIds;
    if (changes.clearOpenedArtifactId)
        next.openedArtifactId.reset();
    else if (changes.openedArtifactId)
        next.openedArtifactId = changes.openedArtifactId;
    if (changes.previewMirrored)
        next.previewMirrored = *changes.previewMirrored;
    if (changes.lastRevision)
        next.lastRevision = *changes.lastRevision;
    if (changes.cameras)
        next.cameras = *changes.cameras;
    return next;
}

OutgoingSessions::OutgoingSessions(AppContainer &container, OutgoingSlotHost &slot, QObject *parent)
    : QObject(parent), container_(container), slot_(slot) {}

OutgoingSessions::~OutgoingSessions() {
    dispose();
}

QString OutgoingSessions::candidatesPath(const QString &sessionId) {
    return sessionPath(sessionId) + QStringLiteral("/candidates");
}
QString OutgoingSessions::commandsPath(const QString &sessionId) {
    return sessionPath(sessionId) + QStringLiteral("/commands");
}

PeerHttpClient &OutgoingSessions::quickClient() const {
    return container_.get<PeerHttpClients>().quickClient();
}
PeerHttpClient &OutgoingSessions::longClient() const {
    return container_.get<PeerHttpClients>().longClient();
}

bool OutgoingSessions::holds(const QString &sessionId) const {
    const auto &session = slot_.outgoingSession();
    return session && session->sessionId == sessionId;
}

void OutgoingSessions::update(const QString &sessionId, const OutgoingWebcamSession::Changes &changes) {
    if (holds(sessionId))
        slot_.publishOutgoing(slot_.outgoingSession()->copyWith(changes));
}

void OutgoingSessions::startTask(QCoro::Task<> task, const QString &what) {
    detachTask(std::move(task), sessionLog(), what);
}

ArtifactTransferService &OutgoingSessions::transfers() const {
    return container_.get<ArtifactTransferService>();
}

QCoro::Task<ArtifactTransferCancelResult> OutgoingSessions::cancelReceivedArtifact(QString sessionId,
                                                                                   QString artifactId) {
    co_return co_await transfers().cancelIncomingArtifact(sessionId, artifactId);
}

// ---- Requests ---------------------------------------------------------------------------------------------

QCoro::Task<PeerResponse> OutgoingSessions::requestCapture(PeerHttpClient &client, Device device,
                                                           QString pairId, CaptureRequest capture) {
    const std::optional<Json> &body = capture.body;
    const std::optional<CancelToken> &cancel = capture.cancel;
    PeerRequest request;
    request.method = capture.method;
    request.url = deviceUrl(capture.path, device);
    request.headers = peerRequestHeaders(pairId, capture.bearer,
                                         container_.get<SecurityContextNotifier>().state().certificateHash);
    if (body) {
        request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        request.body = encodeProtocolJson(*body);
    }
    // The session talks only to the paired device, whatever else answers at its address.
    request.expectedFingerprint = device.fingerprint;
    if (cancel) {
        throwIfCanceled(*cancel);
        request.cancel = cancel->completer();
    }
    PeerResponse response;
    try {
        response = co_await client.send(std::move(request));
    } catch (const PeerRequestError &failure) {
        if (failure.kind() == PeerRequestError::Kind::Canceled && cancel && cancel->isCanceled())
            throw RequestCanceledError(cancel->reason());
        throw;
    }
    if (response.status < 200 || response.status > 299)
        throw PeerReplyError(std::move(response));
    co_return response;
}

QCoro::Task<> OutgoingSessions::deleteRemoteSession(Device device, QString pairId, QString sessionId,
                                                    QString token, std::chrono::milliseconds limit,
                                                    QString timeoutReason) {
    CancelToken cancel;
    CancelTimer timer(cancel, limit, timeoutReason);
    try {
        const CaptureRequest request{"DELETE", sessionPath(sessionId), std::nullopt, token, cancel};
        co_await requestCapture(longClient(), device, pairId, request);
    } catch (...) {
        // The local end never waits on the remote one.
    }
    timer.stop();
}

// ---- Opening ----------------------------------------------------------------------------------------------

FavoriteDevice OutgoingSessions::requirePairedDevice(const Device &device) const {
    for (const FavoriteDevice &favorite : container_.get<FavoriteDevicesNotifier>().state()) {
        if (favorite.fingerprint == device.fingerprint) {
            if (!favorite.pairId || favorite.pairId->isEmpty())
                break;
            return favorite;
        }
    }
    throw protocolError(401, "unpaired-devices");
}

PreviewRequestDto
OutgoingSessions::previewRequestFromSettings(bool highQuality, std::optional<WebcamPreviewCodec> codec,
                                             std::optional<WebcamFrameRate> frameRate) const {
    const SettingsState &settings = container_.get<SettingsNotifier>().state();
    const bool full = highQuality && !settings.limitPreviewTo720p;
    PreviewRequestDto request;
    request.maxWidth = full ? 1920 : 1280;
    request.maxHeight = full ? 1080 : 720;
    request.codec = codec.value_or(settings.previewCodec);
    request.frameRate = frameRate.value_or(settings.frameRate);
    return request;
}

QCoro::Task<CapabilitiesDto> OutgoingSessions::fetchCapabilities(Device device, CancelToken cancel) {
    const FavoriteDevice paired = requirePairedDevice(device);
    pinPeerCertificate(*container_.get<PeerHttpClients>().fingerprints(), device);
    const QString pairId = *paired.pairId;
    const CaptureRequest request{"GET", QStringLiteral("/orvane/remote/webcam/preflight"), std::nullopt,
                                 std::nullopt, cancel};
    const PeerResponse response = co_await requestCapture(quickClient(), device, pairId, request);
    co_return parseCapabilities(decodeProtocolJson(response.body));
}

QCoro::Task<OutgoingWebcamSession> OutgoingSessions::startOutgoingSession(Device device, CancelToken cancel) {
    if (pendingStartToken_ || slot_.busy())
        throw protocolError(409, "webcam-busy");
    pendingStartToken_ = cancel;
    slot_.setPendingStart(cancel);
    CancelTimer limit(cancel, limits_.start, QStringLiteral("startup-timeout"));
    QPointer<OutgoingSessions> self(this);
    std::exception_ptr error;
    std::optional<OutgoingWebcamSession> session;
    try {
        session = co_await connectOutgoingSession(device, cancel);
    } catch (...) {
        error = std::current_exception();
    }
    limit.stop();
    if (self && pendingStartToken_ && pendingStartToken_->sameAs(cancel)) {
        pendingStartToken_.reset();
        slot_.setPendingStart(std::nullopt);
    }
    if (error)
        std::rethrow_exception(error);
    co_return *session;
}

QCoro::Task<OutgoingWebcamSession> OutgoingSessions::connectOutgoingSession(Device device,
                                                                            CancelToken cancel) {
    const bool profiling = captureProfilingEnabled();
    std::shared_ptr<OutgoingSessionRuntime> runtime;
    QString sessionId, sessionToken, pairId;
    bool cleanupFromHere = false, requestSent = false;
    std::optional<ArtifactTransferLeaseId> lease;
    std::exception_ptr error;
    try {
        co_await container_.get<RecordsNotifier>().initialized();
        throwIfCanceled(cancel);
        if (slot_.outgoingSession() || slot_.otherSessionExists())
            throw protocolError(409, "webcam-busy");
        const FavoriteDevice paired = requirePairedDevice(device);
        pairId = *paired.pairId;
        const PersistenceService &persistence = container_.persistence();
        const bool highQuality =
            persistence.peerHighQuality(device.fingerprint).value_or(persistence.readHighQuality());
        const PreviewRequestDto preview = previewRequestFromSettings(highQuality);
        const auto &server = container_.get<ServerNotifier>().state();
        if (!server)
            throw protocolError(409, "session-not-ready");
        const qint64 ownPort = server->port;

        const CapabilitiesDto capabilities = co_await fetchCapabilities(device, cancel);
        throwIfCanceled(cancel);
        if (!capabilities.captureAvailable || device.deviceType == DeviceType::android ||
            device.deviceType == DeviceType::ios)
            throw protocolError(403, "capture-device-required");
        if (!capabilities.permissions.canView)
            throw protocolError(403, "view-webcam-not-allowed");
        if (capabilities.busy)
            throw protocolError(409, "webcam-busy");
        if (capabilities.hasCamera == false)
            throw protocolError(422, "camera-unavailable");

        sessionId = newArtifactId();
        sessionToken = newToken();
        const QString leaseToken = newToken();
        runtime = std::make_shared<OutgoingSessionRuntime>();
        runtime->traceTime.start();
        runtime->diagnostics = startSessionDiagnostics(&container_.get<NetworkLogNotifier>(), sessionId,
                                                       QStringLiteral("controller"), device.alias);
        runtime->requestedCodec = preview.codec;
        runtime->requestedFrameRate = preview.frameRate;
        cleanupFromHere = true;

        runtime->renderer = std::make_unique<VideoRenderer>();
        throwIfCanceled(cancel);
        QObject *context = runtime->connections.get();
        VideoRenderer *renderer = runtime->renderer.get();
        QObject::connect(renderer, &VideoRenderer::resized, context,
                         [this, sessionId] { onOutgoingRendererFrame(sessionId, false); });
        QObject::connect(renderer, &VideoRenderer::firstFrameRendered, context,
                         [this, sessionId] { onOutgoingRendererFrame(sessionId, true); });

        runtime->peerConnection = createWebcamPeerConnection();
        throwIfCanceled(cancel);
        PeerConnection *connection = runtime->peerConnection.get();
        const auto transceiver = connection->addTransceiver(TransceiverDirection::recvonly);
        throwIfCanceled(cancel);
        setReceiveCodecPreferences(*transceiver, preview, profiling);
        throwIfCanceled(cancel);
        if (slot_.outgoingSession() || slot_.otherSessionExists())
            throw protocolError(409, "webcam-busy");

        WebcamSessionStateDto placeholder;
        placeholder.sessionId = sessionId;
        placeholder.revision = 0;
        placeholder.phase = WebcamSessionPhase::connecting;
        placeholder.selectedCameraId = newArtifactId();
        placeholder.selectedCameraName = currentTranslations().webcam().unknownWebcam();
        placeholder.permissions = capabilities.permissions;

        OutgoingWebcamSession session;
        session.sessionId = sessionId;
        session.sessionToken = sessionToken;
        session.device = device;
        session.pairId = pairId;
        session.pairedDeviceId = paired.id;
        session.remoteState = placeholder;
        session.runtime = runtime;
        slot_.publishOutgoing(session);
        slot_.updateLiveKeepAwake();

        lease = transfers().createReceivingLease(paired.id, leaseToken, sessionId);

        QObject::connect(connection, &PeerConnection::track, context,
                         [this, sessionId](const std::shared_ptr<VideoTrack> &track,
                                           const std::shared_ptr<MediaStream> &stream) {
                             onOutgoingTrack(sessionId, track, stream);
                         });
        QObject::connect(connection, &PeerConnection::iceCandidate, context,
                         [this, sessionId](const IceCandidate &candidate) {
                             onOutgoingIceCandidate(sessionId, candidate);
                         });
        QObject::connect(
            connection, &PeerConnection::connectionStateChanged, context,
            [this, sessionId](PeerConnectionState state) { onOutgoingConnectionState(sessionId, state); });

        const QVariantMap offerOptions{{QStringLiteral("offerToReceiveAudio"), false},
                                       {QStringLiteral("offerToReceiveVideo"), true}};
        const SessionDescription offer = co_await connection->createOffer(offerOptions);
        throwIfCanceled(cancel);
        validateSdp(offer.sdp, true);
        verifySdpCodec(offer.sdp, preview.codec, QStringLiteral("controller offer"), profiling);
        co_await connection->setLocalDescription(offer);
        throwIfCanceled(cancel);

        CreateSessionRequestDto create;
        create.sessionId = sessionId;
        create.sessionToken = sessionToken;
        create.transferLeaseToken = leaseToken;
        create.controllerPort = ownPort;
        create.offerSdp = offer.sdp;
        create.preferredPreview = preview;
        requestSent = true;

        const CaptureRequest createRequest{"POST", QStringLiteral("/orvane/remote/webcam/sessions"),
                                           encodeCreateSessionRequest(create), std::nullopt, cancel};
        const PeerResponse reply = co_await requestCapture(longClient(), device, pairId, createRequest);
        throwIfCanceled(cancel);
        const CreateSessionResponseDto created = parseCreateSessionResponse(decodeProtocolJson(reply.body));
        if (created.sessionId != sessionId)
            throw protocolError(400, "invalid-session-state");
        verifySdpCodec(created.answerSdp, preview.codec, QStringLiteral("controller received answer"),
                       profiling);
        const SessionDescription answer{QStringLiteral("answer"), created.answerSdp};
        co_await connection->setRemoteDescription(answer);
        throwIfCanceled(cancel);
        runtime->answerApplied = true;

        if (!holds(sessionId))
            throw protocolError(404, "session-not-found");
        // The reply's state goes through the revision rule like any other: a push that overtook the reply
        // is newer and stays.
        update(sessionId, {.starting = false, .cameras = created.cameras});
        applyRemoteSessionState(created.state);

        startRxStats(sessionId);
        armNegotiationTimer(sessionId);
        startStatePolling(sessionId);
        co_await flushQueuedCandidates(cancel);
        throwIfCanceled(cancel);
        if (!holds(sessionId))
            throw protocolError(404, "session-not-found");
        co_return *slot_.outgoingSession();
    } catch (...) {
        error = std::current_exception();
    }
    if (cleanupFromHere)
        co_await failStart(error, sessionId, runtime, requestSent, device, pairId, sessionToken, lease);
    if (isClientError(error))
        throw protocolErrorFromClientError(error);
    std::rethrow_exception(error);
}

QCoro::Task<> OutgoingSessions::failStart(std::exception_ptr error, QString sessionId,
                                          std::shared_ptr<OutgoingSessionRuntime> runtime, bool sendDelete,
                                          Device device, QString pairId, QString token,
                                          std::optional<ArtifactTransferLeaseId> lease) {
    QString reason = QStringLiteral("startup-failed");
    try {
        const std::exception_ptr translated =
            isClientError(error) ? std::make_exception_ptr(protocolErrorFromClientError(error)) : error;
        std::rethrow_exception(translated);
    } catch (const WebcamProtocolError &failure) {
        reason = failure.code();
    } catch (...) {
    }
    sessionLog().warning(QStringLiteral("Starting the webcam session failed (") + reason +
                         QStringLiteral(")"));
    if (runtime && runtime->diagnostics)
        traceStopped(*runtime->diagnostics, reason, true);
    QPointer<OutgoingSessions> self(this);
    if (sendDelete) {
        const QString timeoutReason = QStringLiteral("Startup cleanup timed out");
        co_await deleteRemoteSession(device, pairId, sessionId, token, limits_.startupCleanup, timeoutReason);
    }
    if (!self)
        co_return;
    clearOutgoingSession(sessionId, false);
    co_await disposeOutgoingRuntime(runtime);
    if (!self)
        co_return;
    // Only the lease this start opened: a lease of the same id that someone else holds stays.
    if (lease) {
        try {
            co_await transfers().cleanupLeaseTransfers(*lease);
        } catch (...) {
            sessionLog().warning(
                cleanupFailedText(QStringLiteral("Session transfers"), std::current_exception()));
        }
    }
}

void OutgoingSessions::armNegotiationTimer(const QString &sessionId) {
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId)
        return;
    OutgoingSessionRuntime &runtime = *session->runtime;
    dropTimer(runtime.negotiationTimer);
    runtime.negotiationTimer = makeTimer(limits_.negotiation, true);
    QObject::connect(runtime.negotiationTimer.get(), &QTimer::timeout, this, [this, sessionId] {
        const auto &current = slot_.outgoingSession();
        if (!current || current->sessionId != sessionId || current->phase != WebcamSessionPhase::negotiating)
            return;
        startTask(endOutgoingSession({.reason = QStringLiteral("negotiation-timeout"), .sendDelete = true}),
                  QStringLiteral("Ending the session after negotiation timed out"));
    });
    runtime.negotiationTimer->start();
}

void OutgoingSessions::startStatePolling(const QString &sessionId) {
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId)
        return;
    OutgoingSessionRuntime &runtime = *session->runtime;
    dropTimer(runtime.pollTimer);
    runtime.pollTimer = makeTimer(limits_.poll, false);
    QObject::connect(runtime.pollTimer.get(), &QTimer::timeout, this,
                     [this, sessionId] { startTask(pollState(sessionId), QStringLiteral("State poll")); });
    runtime.pollTimer->start();
}

QCoro::Task<> OutgoingSessions::pollState(QString sessionId) {
    const auto &current = slot_.outgoingSession();
    if (statePollInFlight_ || !current || current->sessionId != sessionId || current->runtime->disposed)
        co_return;
    const OutgoingWebcamSession session = *current;
    statePollInFlight_ = true;
    QPointer<OutgoingSessions> self(this);
    bool failed = false;
    // A poll the capture device never answers would hold every later poll behind it.
    CancelToken cancel;
    CancelTimer limit(cancel, limits_.pollReply, QStringLiteral("poll-timeout"));
    try {
        const CaptureRequest request{"GET", sessionPath(sessionId), std::nullopt, session.sessionToken,
                                     cancel};
        const PeerResponse reply =
            co_await requestCapture(longClient(), session.device, session.pairId, request);
        if (self)
            applyRemoteSessionState(parseSessionState(decodeProtocolJson(reply.body)));
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    statePollInFlight_ = false;
    if (failed)
        onOutgoingConnectionInterrupted(sessionId);
}

void OutgoingSessions::startRxStats(const QString &sessionId) {
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId)
        return;
    const std::shared_ptr<OutgoingSessionRuntime> runtime = session->runtime;
    dropTimer(runtime->statsTimer);
    runtime->statsTimer = makeTimer(limits_.stats, false);
    std::weak_ptr<OutgoingSessionRuntime> weak = runtime;
    QObject::connect(runtime->statsTimer.get(), &QTimer::timeout, this, [this, sessionId, weak] {
        if (auto alive = weak.lock())
            startTask(collectRxStats(sessionId, alive), QStringLiteral("Receive statistics"));
    });
    runtime->statsTimer->start();
    startTask(collectRxStats(sessionId, runtime), QStringLiteral("Receive statistics"));
}

QCoro::Task<> OutgoingSessions::collectRxStats(QString sessionId,
                                               std::shared_ptr<OutgoingSessionRuntime> runtime) {
    // Statistics are read only while profiling, or to notice decoding again after an interruption.
    if (!captureProfilingEnabled() && !(runtime->diagnostics && runtime->diagnostics->interrupted))
        co_return;
    if (runtime->disposed || runtime->statsBusy || !holds(sessionId) || !runtime->peerConnection)
        co_return;
    runtime->statsBusy = true;
    QPointer<OutgoingSessions> self(this);
    try {
        const auto reports = co_await runtime->peerConnection->getStats();
        if (self && !runtime->disposed && holds(sessionId)) {
            for (const RtcStatsReport &report : reports) {
                if (report.type != QLatin1String("inbound-rtp") || !isVideoRtpReport(report.values, false))
                    continue;
                const QVariant decoded = report.values.value(QStringLiteral("framesDecoded"));
                if (!decoded.isValid())
                    break;
                const std::optional<qint64> before = runtime->lastFramesDecoded;
                runtime->lastFramesDecoded = decoded.toLongLong();
                // Frames decoded again after an interruption: the preview is back.
                if (before && *runtime->lastFramesDecoded > *before && runtime->firstFrame &&
                    runtime->diagnostics && runtime->diagnostics->interrupted)
                    recordPreviewStarted(
                        *runtime->diagnostics,
                        {{QStringLiteral("basis"), QStringLiteral("decoded-after-reconnect")}});
                break;
            }
            if (captureProfilingEnabled() && runtime->diagnostics)
                emitRxProfile(*runtime, reports);
        }
    } catch (...) {
        if (!runtime->disposed)
            sessionLog().warning(QStringLiteral("[WebRTC][controller][rx] Stats collection failed (") +
                                 errorTypeName(std::current_exception()) + QStringLiteral(")"));
    }
    runtime->statsBusy = false;
}

void OutgoingSessions::emitRxProfile(OutgoingSessionRuntime &runtime, const QList<RtcStatsReport> &reports) {
    const qint64 now = runtime.traceTime.elapsed();
    if (now - runtime.lastProfileMs < 5000)
        return;
    runtime.lastProfileMs = now;
    const StatsDigest digest = summarizeRtcStats(reports, false, runtime.statsMemory);
    const VideoRenderer *renderer = runtime.renderer.get();
    const PeerConnection &connection = *runtime.peerConnection;
    TraceFields fields;
    for (auto it = digest.summary.cbegin(); it != digest.summary.cend(); ++it)
        fields.set(it.key(), it.value());
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    fields.set(QStringLiteral("details"),
               QStringLiteral("requestedCodec=") +
                   codecDisplayName(runtime.requestedCodec.value_or(WebcamPreviewCodec::h264)) +
                   QStringLiteral(", connection=") + stateName(connection.connectionState()) +
                   QStringLiteral(", ice=") + stateName(connection.iceConnectionState()) +
                   QStringLiteral(", track=") + flag(runtime.trackReceived) +
                   QStringLiteral(", firstFrame=") + flag(runtime.firstFrame) +
                   QStringLiteral(", renderer=%1x%2, ")
                       .arg(renderer ? renderer->videoWidth() : 0)
                       .arg(renderer ? renderer->videoHeight() : 0) +
                   digest.details);
    emitTraceEvent(*runtime.diagnostics, QStringLiteral("profile"), fields);
}

// ---- Candidates -------------------------------------------------------------------------------------------

void OutgoingSessions::onOutgoingIceCandidate(const QString &sessionId, const IceCandidate &candidate) {
    if (candidate.candidate.isEmpty() || !isHostCandidate(candidate.candidate))
        return;
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId || session->runtime->disposed)
        return;
    const IceCandidateDto dto{candidate.candidate, candidate.sdpMid,
                              candidate.sdpMLineIndex ? std::optional<qint64>(*candidate.sdpMLineIndex)
                                                      : std::nullopt};
    if (!session->starting) {
        startTask(postLocalCandidates({dto}, std::nullopt), QStringLiteral("Posting a candidate"));
        return;
    }
    auto &queue = session->runtime->queuedLocalCandidates;
    if (queue.size() < OutgoingSessionRuntime::maxQueuedLocalCandidates)
        queue.append(dto);
}

QCoro::Task<> OutgoingSessions::flushQueuedCandidates(CancelToken cancel) {
    const auto &current = slot_.outgoingSession();
    if (!current)
        co_return;
    const OutgoingWebcamSession session = *current;
    const std::shared_ptr<OutgoingSessionRuntime> runtime = session.runtime;
    const QList<IceCandidateDto> local = std::exchange(runtime->queuedLocalCandidates, {});
    for (qsizetype at = 0; at < local.size(); at += maxIceBatch) {
        const QList<IceCandidateDto> batch = local.mid(at, maxIceBatch);
        co_await postLocalCandidates(batch, cancel);
    }
    const QList<IceCandidateDto> remote = std::exchange(runtime->queuedRemoteCandidates, {});
    for (const IceCandidateDto &candidate : remote) {
        if (runtime->disposed || !runtime->peerConnection)
            co_return;
        {
            const IceCandidate engineCandidate = toEngineCandidate(candidate);
            co_await runtime->peerConnection->addCandidate(engineCandidate);
        }
        runtime->remoteCandidatesApplied += 1;
    }
}

QCoro::Task<> OutgoingSessions::postLocalCandidates(QList<IceCandidateDto> candidates,
                                                    std::optional<CancelToken> cancel) {
    const auto &current = slot_.outgoingSession();
    if (candidates.isEmpty() || !current)
        co_return;
    const OutgoingWebcamSession session = *current;
    QPointer<OutgoingSessions> self(this);
    bool failed = false;
    try {
        const IceCandidateBatchDto batch{candidates};
        const CaptureRequest request{"POST", candidatesPath(session.sessionId),
                                     encodeIceCandidateBatch(batch), session.sessionToken, cancel};
        co_await requestCapture(longClient(), session.device, session.pairId, request);
    } catch (...) {
        if (cancel && cancel->isCanceled())
            throw;
        failed = true;
    }
    if (failed && self)
        onOutgoingConnectionInterrupted(session.sessionId);
}

QCoro::Task<> OutgoingSessions::addRemoteCandidates(IceCandidateBatchDto batch) {
    const auto &current = slot_.outgoingSession();
    if (!current)
        throw protocolError(404, "session-not-found");
    const QString sessionId = current->sessionId;
    const std::shared_ptr<OutgoingSessionRuntime> runtime = current->runtime;
    // Candidates waiting for the answer count too, so the queue has the same bound.
    if (runtime->remoteCandidatesApplied + runtime->queuedRemoteCandidates.size() + batch.candidates.size() >
        OutgoingSessionRuntime::maxRemoteCandidates)
        throw protocolError(413, "rate-limited");
    for (const IceCandidateDto &candidate : batch.candidates) {
        if (!runtime->answerApplied) {
            runtime->queuedRemoteCandidates.append(candidate);
            continue;
        }
        if (runtime->peerConnection && !runtime->disposed) {
            const IceCandidate engineCandidate = toEngineCandidate(candidate);
            co_await runtime->peerConnection->addCandidate(engineCandidate);
        }
        runtime->remoteCandidatesApplied += 1;
    }
}

// ---- Track and renderer -----------------------------------------------------------------------------------

void OutgoingSessions::onOutgoingTrack(const QString &sessionId, const std::shared_ptr<VideoTrack> &track,
                                       const std::shared_ptr<MediaStream> &stream) {
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId || !track)
        return;
    OutgoingSessionRuntime &runtime = *session->runtime;
    runtime.trackReceived = true;
    if (!stream) {
        sessionLog().warning(QStringLiteral(
            "[WebRTC][controller] Video track has no associated MediaStream; renderer was not attached"));
        return;
    }
    if (!runtime.renderer || runtime.disposed)
        return;
    try {
        if (runtime.trackId != track->id()) {
            if (runtime.trackId && runtime.diagnostics)
                recordPreviewInterruption(*runtime.diagnostics, QStringLiteral("track-replaced"));
            runtime.trackId = track->id();
            runtime.firstFramePending = false;
            runtime.firstFrame = false;
        }
        runtime.renderer->setSource(track);
    } catch (const std::exception &e) {
        sessionLog().warning(QStringLiteral("[WebRTC][controller] Renderer attachment failed (") +
                             QString::fromUtf8(typeid(e).name()) + QStringLiteral(")"));
    }
}

void OutgoingSessions::onOutgoingRendererFrame(const QString &sessionId, bool firstFrame) {
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId)
        return;
    OutgoingSessionRuntime &runtime = *session->runtime;
    if (runtime.disposed || !runtime.renderer)
        return;
    if (firstFrame)
        runtime.firstFramePending = true;
    if (runtime.renderer->videoWidth() <= 0 || runtime.renderer->videoHeight() <= 0)
        return;
    const bool pending = std::exchange(runtime.firstFramePending, false);
    if (pending) {
        runtime.firstFrame = true;
        if (runtime.diagnostics)
            recordPreviewStarted(*runtime.diagnostics,
                                 {{QStringLiteral("basis"), QStringLiteral("first-frame")},
                                  {QStringLiteral("size"), QStringLiteral("%1x%2")
                                                               .arg(runtime.renderer->videoWidth())
                                                               .arg(runtime.renderer->videoHeight())}});
    }
}

// ---- States -----------------------------------------------------------------------------------------------

bool OutgoingSessions::applyRemoteSessionState(const WebcamSessionStateDto &state) {
    const auto &current = slot_.outgoingSession();
    if (!current || state.sessionId != current->sessionId)
        return false;
    if (state.revision < current->lastRevision)
        return false;
    if (state.revision == current->lastRevision &&
        !(state.recordingElapsedMs && state.recordingElapsedMs != current->remoteState.recordingElapsedMs))
        return false;
    const OutgoingWebcamSession session = *current;
    OutgoingSessionRuntime &runtime = *session.runtime;
    dropTimer(runtime.reconnectTimer);
    for (const SessionArtifactDto &artifact : state.artifacts)
        if (artifact.status == WebcamArtifactStatus::canceled)
            runtime.handledArtifactIds.insert(artifact.artifactId);
    QStringList pending;
    for (const QString &id : session.pendingArtifactIds)
        if (!runtime.handledArtifactIds.contains(id))
            pending << id;
    for (const SessionArtifactDto &artifact : state.artifacts)
        if (!runtime.handledArtifactIds.contains(artifact.artifactId) &&
            !pending.contains(artifact.artifactId))
            pending << artifact.artifactId;
    const bool openedHandled =
        session.openedArtifactId && runtime.handledArtifactIds.contains(*session.openedArtifactId);
    slot_.publishOutgoing(session.copyWith({.remoteState = state,
                                            .phase = state.phase,
                                            .connected = true,
                                            .pendingArtifactIds = pending,
                                            .clearOpenedArtifactId = openedHandled,
                                            .lastRevision = std::max(session.lastRevision, state.revision)}));
    startTask(syncRecordsFromSessionState(state), QStringLiteral("Mirroring artifacts into records"));
    return true;
}

QCoro::Task<> OutgoingSessions::syncRecordsFromSessionState(WebcamSessionStateDto state) {
    for (const SessionArtifactDto &artifact : state.artifacts) {
        try {
            co_await syncRecordFromArtifact(artifact);
        } catch (const RecordOperationError &) {
            // A record that moved meanwhile: the next state brings it along.
        }
    }
}

QCoro::Task<> OutgoingSessions::syncRecordFromArtifact(SessionArtifactDto artifact) {
    RecordsNotifier &records = container_.get<RecordsNotifier>();
    auto find = [&records](const QString &id) -> std::optional<RecordEntry> {
        for (const RecordEntry &entry : records.state())
            if (entry.id == id)
                return entry;
        return std::nullopt;
    };
    std::optional<RecordEntry> record = find(artifact.artifactId);
    if (!record)
        co_return;
    using A = WebcamArtifactStatus;
    using R = RecordStatus;
    if (artifact.status == A::failed) {
        if (const auto &session = slot_.outgoingSession()) {
            const QString code = artifact.stableErrorCode.value_or(QStringLiteral("artifact-not-ready"));
            const QString sessionId = session->sessionId;
            co_await transfers().failIncomingArtifact(artifact.artifactId, artifact.retryAvailable, sessionId,
                                                      code);
        }
        co_return;
    }
    if (record->status == R::complete || record->status == R::missingFile || record->status == R::canceled ||
        record->status == R::failed)
        co_return;
    if (artifact.status == A::canceled) {
        if (const auto &session = slot_.outgoingSession()) {
            if (co_await cancelReceivedArtifact(session->sessionId, artifact.artifactId) !=
                ArtifactTransferCancelResult::alreadyComplete)
                markArtifactHandled(artifact.artifactId);
        }
        co_return;
    }
    if (artifact.status == A::reserved)
        co_return;
    const RecordStatusFields fields{.capturedAt = artifact.capturedAt,
                                    .fileSize = artifact.sizeBytes,
                                    .width = artifact.width,
                                    .height = artifact.height,
                                    .durationMs = artifact.durationMs};
    if (record->status == R::requested) {
        const RecordStatusFields started{.capturedAt = artifact.capturedAt,
                                         .webcamName = outgoingCameraNameFor(artifact.artifactId)};
        const RecordStatus next = record->kind == RecordKind::photo ? R::capturing : R::recording;
        co_await records.setRecordStatus(artifact.artifactId, next, started, true);
        record = find(artifact.artifactId);
    }
    const bool finished = artifact.status == A::finalizing || artifact.status == A::awaitingTransfer ||
                          artifact.status == A::transferring || artifact.status == A::complete;
    if (record && finished && (record->status == R::capturing || record->status == R::recording)) {
        co_await records.setRecordStatus(artifact.artifactId, R::finalizing, fields, true);
        record = find(artifact.artifactId);
    }
    const bool handedOver = artifact.status == A::awaitingTransfer || artifact.status == A::transferring ||
                            artifact.status == A::complete;
    if (record && handedOver && record->status == R::finalizing) {
        co_await records.setRecordStatus(artifact.artifactId, R::awaitingTransfer, fields, true);
        record = find(artifact.artifactId);
    }
    if (record && artifact.status == A::transferring && record->status == R::awaitingTransfer) {
        const RecordStatusFields none;
        co_await records.setRecordStatus(artifact.artifactId, R::transferring, none, true);
    }
}

void OutgoingSessions::markArtifactHandled(const QString &artifactId) {
    const auto &current = slot_.outgoingSession();
    if (!current)
        return;
    const OutgoingWebcamSession session = *current;
    session.runtime->handledArtifactIds.insert(artifactId);
    QStringList pending = session.pendingArtifactIds;
    const bool removed = pending.removeAll(artifactId) > 0;
    const bool opened = session.openedArtifactId == artifactId;
    if (!removed && !opened)
        return;
    slot_.publishOutgoing(session.copyWith({.pendingArtifactIds = pending, .clearOpenedArtifactId = opened}));
}

std::optional<QString> OutgoingSessions::outgoingCameraNameFor(const QString &artifactId) const {
    const auto &session = slot_.outgoingSession();
    if (!session)
        return std::nullopt;
    for (const SessionArtifactDto &artifact : session->remoteState.artifacts)
        if (artifact.artifactId == artifactId)
            return session->remoteState.selectedCameraName;
    return std::nullopt;
}

// ---- Connection -------------------------------------------------------------------------------------------

void OutgoingSessions::onOutgoingConnectionState(const QString &sessionId, PeerConnectionState state) {
    switch (state) {
    case PeerConnectionState::closed:
    case PeerConnectionState::failed:
    case PeerConnectionState::disconnected:
        onOutgoingConnectionInterrupted(sessionId);
        return;
    case PeerConnectionState::new_:
    case PeerConnectionState::connecting:
        return;
    case PeerConnectionState::connected:
        break;
    }
    const auto &current = slot_.outgoingSession();
    if (!current || current->sessionId != sessionId || current->runtime->disposed)
        return;
    dropTimer(current->runtime->negotiationTimer);
    dropTimer(current->runtime->reconnectTimer);
    OutgoingWebcamSession::Changes changes{.connected = true};
    if (current->remoteState.phase == WebcamSessionPhase::previewing)
        changes.phase = WebcamSessionPhase::previewing;
    slot_.publishOutgoing(current->copyWith(changes));
}

void OutgoingSessions::onOutgoingConnectionInterrupted(const QString &sessionId) {
    const auto &current = slot_.outgoingSession();
    if (!current || current->sessionId != sessionId || current->runtime->disposed)
        return;
    const OutgoingWebcamSession session = *current;
    OutgoingSessionRuntime &runtime = *session.runtime;
    if (session.phase == WebcamSessionPhase::windingDown) {
        // The capture device is ending the session but may never send its final state (it unpaired this
        // device or quit): without contact the session still ends at the reconnect limit.
        if (session.connected)
            slot_.publishOutgoing(session.copyWith({.connected = false}));
        armReconnectTimer(sessionId, runtime);
        return;
    }
    if (isDone(session.phase))
        return;
    if (!runtime.diagnostics || !runtime.diagnostics->interrupted)
        runtime.lastFramesDecoded.reset(); // the next statistics run takes a new base
    if (runtime.diagnostics)
        recordPreviewInterruption(*runtime.diagnostics, QStringLiteral("connection-interrupted"));
    slot_.publishOutgoing(session.copyWith({.phase = WebcamSessionPhase::reconnecting, .connected = false}));
    armReconnectTimer(sessionId, runtime);
}

void OutgoingSessions::armReconnectTimer(const QString &sessionId, OutgoingSessionRuntime &runtime) {
    if (runtime.reconnectTimer)
        return;
    runtime.reconnectTimer = makeTimer(limits_.reconnect, true);
    QObject::connect(runtime.reconnectTimer.get(), &QTimer::timeout, this, [this, sessionId] {
        const auto &now = slot_.outgoingSession();
        if (!now || now->sessionId != sessionId || now->connected)
            return;
        startTask(endOutgoingSession({.reason = QStringLiteral("reconnect-timeout"), .sendDelete = true}),
                  QStringLiteral("Ending the session after the reconnect limit"));
    });
    runtime.reconnectTimer->start();
}

// ---- Commands ---------------------------------------------------------------------------------------------

OutgoingWebcamSession OutgoingSessions::requirePreviewingSession() const {
    const auto &session = slot_.outgoingSession();
    if (!session)
        throw protocolError(404, "session-not-found");
    if (session->remoteState.phase != WebcamSessionPhase::previewing)
        throw protocolError(409, "session-not-ready");
    return *session;
}

CommandRequestDto OutgoingSessions::newCommand(const OutgoingWebcamSession &session,
                                               WebcamCommandName name) const {
    CommandRequestDto command;
    command.commandId = newArtifactId();
    command.expectedRevision = session.remoteState.revision;
    command.command = name;
    return command;
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendStopVideo() {
    const OutgoingWebcamSession session = requirePreviewingSession();
    if (!session.remoteState.recordingArtifactId)
        throw protocolError(409, "recording-not-active");
    CommandRequestDto command = newCommand(session, WebcamCommandName::stopVideo);
    command.artifactId = session.remoteState.recordingArtifactId;
    co_return co_await sendCommand(command);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendPreviewQuality(bool highQuality) {
    const OutgoingWebcamSession session = requirePreviewingSession();
    CommandRequestDto command = newCommand(session, WebcamCommandName::setPreview);
    command.preview = previewRequestFromSettings(highQuality, session.runtime->requestedCodec,
                                                 session.runtime->requestedFrameRate);
    co_return co_await sendCommand(command);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendSelectCamera(QString cameraId) {
    const OutgoingWebcamSession session = requirePreviewingSession();
    CommandRequestDto command = newCommand(session, WebcamCommandName::selectCamera);
    command.cameraId = parseOpaqueId(Json(cameraId.toStdString()));
    co_return co_await sendCommand(command);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendTakePhoto(CaptureQuality quality) {
    co_return co_await sendCaptureCommand(WebcamCommandName::takePhoto, RecordKind::photo, quality);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendStartVideo(CaptureQuality quality) {
    co_return co_await sendCaptureCommand(WebcamCommandName::startVideo, RecordKind::video, quality);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendCommand(CommandRequestDto command) {
    auto op = [this, command] { return sendCommandNow(command); };
    co_return co_await commandChain_.run(op);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendCommandNow(CommandRequestDto command) {
    const auto &current = slot_.outgoingSession();
    if (!current)
        throw protocolError(404, "session-not-found");
    const OutgoingWebcamSession session = *current;
    // One lost reply must not hold every later command of the session behind it.
    CancelToken cancel;
    CancelTimer limit(cancel, limits_.command, QStringLiteral("command-timeout"));
    QPointer<OutgoingSessions> self(this);
    std::exception_ptr error;
    try {
        const CaptureRequest request{"POST", commandsPath(session.sessionId), encodeCommand(command),
                                     session.sessionToken, cancel};
        const PeerResponse reply =
            co_await requestCapture(longClient(), session.device, session.pairId, request);
        const CommandResultDto result = parseCommandResult(decodeProtocolJson(reply.body));
        if (!self)
            co_return result;
        applyRemoteSessionState(result.state);
        if (result.cameras)
            update(session.sessionId, {.cameras = *result.cameras});
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    if (!isClientError(error))
        std::rethrow_exception(error);
    if (cancel.isCanceled())
        throw protocolError(408, "connection-timeout");
    if (const auto reply = replyOf(error); reply && self) {
        try {
            const Json body = decodeProtocolJson(reply->body);
            if (body.is_object() && body.contains("state") && !body["state"].is_null())
                applyRemoteSessionState(parseSessionState(body["state"]));
        } catch (...) {
            // The refusal itself is what the caller needs.
        }
    }
    throw protocolErrorFromReply(error);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendCaptureCommand(WebcamCommandName name, RecordKind kind,
                                                                   CaptureQuality quality) {
    const OutgoingWebcamSession session = requirePreviewingSession();
    const QString artifactId = newArtifactId();
    const std::optional<QString> fingerprint = session.device.fingerprint, alias = session.device.alias,
                                 cameraName = session.remoteState.selectedCameraName;
    co_await container_.get<RecordsNotifier>().createRecord(artifactId, kind, quality, fingerprint, alias,
                                                            cameraName);
    QPointer<OutgoingSessions> self(this);
    std::exception_ptr error;
    try {
        transfers().reserveLeaseArtifact(session.sessionId, artifactId);
        CommandRequestDto command = newCommand(session, name);
        command.artifactId = artifactId;
        command.quality = quality;
        co_return co_await sendCommand(command);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(error);
    std::optional<QString> failedCode = QStringLiteral("invalid-session-state");
    try {
        std::rethrow_exception(error);
    } catch (const WebcamProtocolError &failure) {
        // Without a usable reply the capture device may still take it: the record waits for its state.
        failedCode = failure.code() == QLatin1String("session-not-ready")
                         ? std::nullopt
                         : std::optional<QString>(failure.code());
        if (failedCode)
            transfers().releaseReservedArtifact(session.sessionId, artifactId);
    } catch (...) {
    }
    if (failedCode)
        co_await failLocalRecord(artifactId, *failedCode);
    std::rethrow_exception(error);
}

QCoro::Task<> OutgoingSessions::failLocalRecord(QString recordId, QString code) {
    co_await failRecordWithCode(container_.get<RecordsNotifier>(), recordId, code);
}

// ---- Ending -----------------------------------------------------------------------------------------------

QCoro::Task<> OutgoingSessions::endOutgoingSession(EndOptions options) {
    const auto &current = slot_.outgoingSession();
    if (!current)
        co_return;
    const OutgoingWebcamSession session = *current;
    if (session.starting && pendingStartToken_)
        pendingStartToken_->cancel(QStringLiteral("Session ended"));
    clearOutgoingSession(session.sessionId, options.dropTransfers, options.reason);
    if (!options.dropTransfers) {
        transfers().extendLease(session.sessionId);
    }
    QPointer<OutgoingSessions> self(this);
    if (options.sendDelete) {
        const QString timeoutReason = QStringLiteral("Remote cleanup timed out");
        co_await deleteRemoteSession(session.device, session.pairId, session.sessionId, session.sessionToken,
                                     limits_.endDelete, timeoutReason);
    }
    if (self && options.rescan)
        co_await container_.get<ScanService>().runQuickScan(true);
}

void OutgoingSessions::clearOutgoingSession(const QString &sessionId, bool dropTransfers,
                                            const QString &reason) {
    if (!holds(sessionId))
        return;
    const OutgoingWebcamSession session = *slot_.outgoingSession();
    slot_.publishOutgoing(std::nullopt, std::pair{reason, sessionId});
    slot_.updateLiveKeepAwake();
    if (session.runtime && session.runtime->diagnostics)
        traceStopped(*session.runtime->diagnostics, session.remoteState.stableErrorCode.value_or(reason),
                     session.remoteState.phase == WebcamSessionPhase::failed ||
                         reason.endsWith(QLatin1String("timeout")));
    startTask(disposeOutgoingRuntime(session.runtime), QStringLiteral("Disposing the session runtime"));
    if (dropTransfers)
        startTask(transfers().cleanupSessionTransfers(sessionId),
                  QStringLiteral("Session transfers cleanup"));
}

QCoro::Task<> OutgoingSessions::disposeOutgoingRuntime(std::shared_ptr<OutgoingSessionRuntime> runtime) {
    if (!runtime || runtime->disposed)
        co_return;
    runtime->disposed = true;
    dropTimer(runtime->pollTimer);
    dropTimer(runtime->negotiationTimer);
    dropTimer(runtime->reconnectTimer);
    dropTimer(runtime->statsTimer);
    runtime->handledArtifactIds.clear();
    runtime->queuedLocalCandidates.clear();
    runtime->queuedRemoteCandidates.clear();
    runtime->statsMemory.clear();
    runtime->trackId.reset();
    runtime->requestedCodec.reset();
    runtime->requestedFrameRate.reset();
    // Nothing the connection or renderer reports reaches the session any more.
    runtime->connections.reset();
    if (std::unique_ptr<VideoRenderer> renderer = std::move(runtime->renderer)) {
        renderer->dispose();
        renderer.release()->deleteLater();
    }
    if (std::shared_ptr<PeerConnection> connection = std::move(runtime->peerConnection))
        co_await connection->close();
}

QCoro::Task<bool> OutgoingSessions::stopRemoteSession(QString sessionId) {
    if (!holds(sessionId))
        co_return true;
    const OutgoingWebcamSession session = *slot_.outgoingSession();
    CancelToken cancel;
    CancelTimer limit(cancel, limits_.endDelete, QStringLiteral("Remote stop timed out"));
    QPointer<OutgoingSessions> self(this);
    bool stopped = false;
    try {
        const CaptureRequest request{"DELETE", sessionPath(sessionId), std::nullopt, session.sessionToken,
                                     cancel};
        co_await requestCapture(longClient(), session.device, session.pairId, request);
        stopped = true;
    } catch (...) {
        const auto reply = replyOf(std::current_exception());
        stopped = (reply && reply->status == 404) ||
                  (self && holds(sessionId) &&
                   slot_.outgoingSession()->remoteState.phase == WebcamSessionPhase::ended);
    }
    limit.stop();
    if (!self)
        co_return stopped;
    if (stopped) {
        if (holds(sessionId)) {
            const EndOptions defaults;
            co_await endOutgoingSession(defaults);
        }
        co_return true;
    }
    if (holds(sessionId))
        co_return false;
    // The session ended meanwhile: the stop failed only when it ended because the connection was lost.
    const auto ended = slot_.lastEndedOutgoing();
    co_return !(ended && ended->first == QLatin1String("reconnect-timeout"));
}

void OutgoingSessions::dispose() {
    if (pendingStartToken_)
        pendingStartToken_->cancel(QStringLiteral("Provider disposed"));
    if (const auto &session = slot_.outgoingSession()) {
        if (session->runtime->diagnostics)
            traceStopped(*session->runtime->diagnostics, QStringLiteral("app-disposed"));
        startTask(disposeOutgoingRuntime(session->runtime), QStringLiteral("Disposing the session runtime"));
    }
}

// ---- Page operations --------------------------------------------------------------------------------------

void OutgoingSessions::openArtifact(const std::optional<QString> &artifactId) {
    const auto &session = slot_.outgoingSession();
    if (!session)
        return;
    if (artifactId && !session->pendingArtifactIds.contains(*artifactId))
        throw protocolError(404, "artifact-not-found");
    if (artifactId == session->openedArtifactId)
        return;
    slot_.publishOutgoing(artifactId ? session->copyWith({.openedArtifactId = artifactId})
                                     : session->copyWith({.clearOpenedArtifactId = true}));
}

void OutgoingSessions::setPreviewMirrored(bool mirrored) {
    const auto &session = slot_.outgoingSession();
    if (session && session->previewMirrored != mirrored)
        slot_.publishOutgoing(session->copyWith({.previewMirrored = mirrored}));
}

QCoro::Task<ArtifactTransferCancelResult> OutgoingSessions::cancelOutgoingArtifact(QString artifactId) {
    const auto &session = slot_.outgoingSession();
    if (!session || !session->pendingArtifactIds.contains(artifactId))
        co_return ArtifactTransferCancelResult::notActive;
    const ArtifactTransferCancelResult outcome =
        co_await cancelReceivedArtifact(session->sessionId, artifactId);
    if (outcome == ArtifactTransferCancelResult::canceled ||
        outcome == ArtifactTransferCancelResult::alreadyCanceled)
        markArtifactHandled(artifactId);
    co_return outcome;
}

// ---- Lifecycle hooks --------------------------------------------------------------------------------------

void OutgoingSessions::interruptOutgoingOnPause() {
    if (const auto &session = slot_.outgoingSession())
        onOutgoingConnectionInterrupted(session->sessionId);
}

QCoro::Task<> OutgoingSessions::resumeSessionsOnForeground() {
    auto refresh = [](RecordsNotifier &records) -> QCoro::Task<> {
        try {
            co_await records.refreshRecordAvailability();
        } catch (...) {
            sessionLog().warning(QStringLiteral("Record availability refresh failed"));
        }
    };
    startTask(refresh(container_.get<RecordsNotifier>()), QStringLiteral("Record availability refresh"));
    const auto &current = slot_.outgoingSession();
    if (!current)
        co_return;
    const OutgoingWebcamSession session = *current;
    QPointer<OutgoingSessions> self(this);
    bool failed = false;
    try {
        const CaptureRequest request{"GET", sessionPath(session.sessionId), std::nullopt,
                                     session.sessionToken, std::nullopt};
        const PeerResponse reply =
            co_await requestCapture(longClient(), session.device, session.pairId, request);
        if (self)
            applyRemoteSessionState(parseSessionState(decodeProtocolJson(reply.body)));
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        onOutgoingConnectionInterrupted(session.sessionId);
}

void OutgoingSessions::interruptSessionsOnNetworkChange() {
    if (const auto &session = slot_.outgoingSession())
        onOutgoingConnectionInterrupted(session->sessionId);
    slot_.interruptIncomingOnNetworkChange();
}
