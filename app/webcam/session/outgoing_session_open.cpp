// Opening an outgoing session: preflight, offer, create, answer; candidates both ways; track and renderer.
#include "webcam/session/outgoing_sessions.h"

#include "core/app_container.h"
#include "core/model/record_entry.h"
#include "core/persistence_service.h"
#include "core/secure_random.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/favorite_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/server_notifier.h"
#include "records/records_notifier.h"
#include "webcam/media/codec_negotiation.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/session/controller_errors.h"
#include "webcam/session/outgoing_session_support.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

namespace {

// The protocol carries the line index as a 64-bit value and the engine takes an int; an absent
// index stays absent rather than becoming 0.
IceCandidate toEngineCandidate(const IceCandidateDto &dto) {
    return IceCandidate{dto.candidate, dto.sdpMid,
                        dto.sdpMLineIndex ? std::optional<int>(int(*dto.sdpMLineIndex)) : std::nullopt};
}

// Counted as pending before the first await; each is applied once the peer connection took it (or at once
// without a peer connection).
QCoro::Task<> handOverCandidates(std::shared_ptr<OutgoingSessionRuntime> runtime,
                                 QList<IceCandidateDto> candidates) {
    // left counts the candidates still booked as pending. With three candidates and a failure on
    // the second, pending goes up by 3 and down by 1, applied goes up by 1, and the handler takes
    // off the remaining 2, so pending is back where it was.
    qsizetype left = candidates.size();
    runtime->remoteCandidatesPending += int(left);
    try {
        for (const IceCandidateDto &candidate : candidates) {
            // Tested for each candidate, because the runtime can be disposed during an earlier
            // await. The loop then runs on without awaiting, and the counters still balance.
            if (runtime->peerConnection && !runtime->disposed) {
                const IceCandidate engineCandidate = toEngineCandidate(candidate);
                co_await runtime->peerConnection->addCandidate(engineCandidate);
            }
            runtime->remoteCandidatesPending -= 1;
            runtime->remoteCandidatesApplied += 1;
            left -= 1;
        }
    } catch (...) {
        runtime->remoteCandidatesPending -= int(left);
        throw;
    }
}

// The queue goes to the peer connection within the bound; what is past it is dropped.
QCoro::Task<> handOverQueuedCandidates(std::shared_ptr<OutgoingSessionRuntime> runtime) {
    // Emptied before the await, so a second call during it cannot hand over the same candidates
    // again.
    QList<IceCandidateDto> queued = std::exchange(runtime->queuedRemoteCandidates, {});
    const qsizetype room = OutgoingSessionRuntime::maxRemoteCandidates - runtime->remoteCandidatesApplied -
                           runtime->remoteCandidatesPending;
    // Candidates in flight use up room just as applied ones do. If 2 places are left and 5 are
    // queued, the first 2 go on; a negative room is raised to 0, which empties the list.
    if (queued.size() > room)
        queued.resize(std::max<qsizetype>(room, 0));
    co_await handOverCandidates(runtime, queued);
}

} // namespace

using namespace outgoing_session;

// ---- Opening ----------------------------------------------------------------------------------------------

FavoriteDevice OutgoingSessions::requirePairedDevice(const Device &device) const {
    // The first favorite with the same fingerprint decides: if it has no pair id, the search ends
    // and the device counts as unpaired. Callers can therefore dereference pairId without a check.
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
    // The settings limit wins over highQuality: true with the limit off gives 1920x1080, the other
    // combinations give 1280x720. A codec or frame rate passed in goes before the settings.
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
    // The tests and the assignments below run before the first await, so two starts cannot pass
    // this gate together.
    if (pendingStartToken_ || slot_.busy())
        throw protocolError(409, "webcam-busy");
    // Lets endOutgoingSession and dispose cancel this start. It stays set while
    // connectOutgoingSession runs, so a further start is refused until the cleanup of a failed one
    // is done.
    pendingStartToken_ = cancel;
    slot_.setPendingStart(cancel);
    // One limit spans the whole attempt, from waiting for the records to flushing the candidates;
    // it works by cancelling the shared token.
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
    // Cleared only while it is still this attempt's token; one that belongs to another start is
    // left alone.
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
        // The port is read now because server refers to live state, which may change during the
        // awaits below.
        const qint64 ownPort = server->port;

        const CapabilitiesDto capabilities = co_await fetchCapabilities(device, cancel);
        throwIfCanceled(cancel);
        // The device type is tested besides the capability: a phone is refused even if it reports
        // capture as available.
        if (!capabilities.captureAvailable || device.deviceType == DeviceType::android ||
            device.deviceType == DeviceType::ios)
            throw protocolError(403, "capture-device-required");
        if (!capabilities.permissions.canView)
            throw protocolError(403, "view-webcam-not-allowed");
        if (capabilities.busy)
            throw protocolError(409, "webcam-busy");
        if (capabilities.hasCamera == false)
            throw protocolError(422, "camera-unavailable");

        // Ids and tokens are made on this side. The signal handlers look the session up by this id
        // before the device has answered, and a DELETE after a lost reply needs both the id and
        // the token.
        sessionId = newArtifactId();
        sessionToken = newToken();
        const QString leaseToken = newToken();
        runtime = std::make_shared<OutgoingSessionRuntime>();
        runtime->traceTime.start();
        runtime->diagnostics = startSessionDiagnostics(&container_.get<NetworkLogNotifier>(), sessionId,
                                                       QStringLiteral("controller"), device.alias);
        runtime->requestedCodec = preview.codec;
        runtime->requestedFrameRate = preview.frameRate;
        // From here on a failure has something to undo, so it goes through failStart; earlier
        // errors go to the caller without it.
        cleanupFromHere = true;

        runtime->renderer = std::make_unique<VideoRenderer>();
        throwIfCanceled(cancel);
        // context is the receiver of the signal connections. Disposing the runtime drops it, which
        // disconnects the lambdas and the this they captured. They carry the session id rather
        // than the session, so the handlers look it up afresh.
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
        // Preferences have to be set before createOffer, because the offer takes its codec list
        // from the transceiver.
        setReceiveCodecPreferences(*transceiver, preview, profiling);
        throwIfCanceled(cancel);
        // Tested again because the preflight await gave other code time to open a session. No
        // await lies between this test and publishOutgoing, so the answer still holds there.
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
        // Published before the offer is made, because the handlers connected below ignore events
        // for a session that is not in the slot.
        slot_.publishOutgoing(session);
        slot_.updateLiveKeepAwake();

        // Opened before the request that carries leaseToken, so the device cannot use the token
        // before it is known here.
        lease = transfers().createReceivingLease(paired.id, leaseToken, sessionId);

        // These connections must stand before setLocalDescription, which starts ICE gathering: a
        // candidate reported with no handler would be lost.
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
        // The offer is checked before it is applied or sent. An error at this point needs no
        // remote cleanup, as requestSent is still false.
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
        // Set before sending, not after the reply: if the reply is lost or the wait is cancelled,
        // the device may have created the session, and failStart must send the DELETE.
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
        // From here addRemoteCandidates passes candidates straight on instead of queueing them; a
        // peer connection takes them only once the remote description is set.
        runtime->answerApplied = true;

        // The session can end during the awaits above. Without this test the start would go on for
        // a session that has been cleared.
        if (!holds(sessionId))
            throw protocolError(404, "session-not-found");
        // The reply's state goes through the revision rule like any other: a push that overtook the reply
        // is newer and stays.
        update(sessionId, {.starting = false, .cameras = created.cameras});
        applyRemoteSessionState(created.state);

        startRxStats(sessionId);
        armNegotiationTimer(sessionId);
        startStatePolling(sessionId);
        // Runs after starting became false: candidates found from now on are posted at once, and
        // this sends those gathered earlier.
        co_await flushQueuedCandidates(cancel);
        throwIfCanceled(cancel);
        if (!holds(sessionId))
            throw protocolError(404, "session-not-found");
        co_return *slot_.outgoingSession();
    } catch (...) {
        error = std::current_exception();
    }
    // Awaited outside the handler, where co_await is allowed. The caller sees the error once this
    // cleanup is over.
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
    // Stays for an error without a protocol code. Otherwise the code replaces it, so a start
    // refused above with "webcam-busy" is logged and traced under that name; client errors are
    // translated first to obtain a code.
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
        // Works under its own limit and does not take the start's token, which may be the very
        // thing that was cancelled.
        co_await deleteRemoteSession(device, pairId, sessionId, token, limits_.startupCleanup, timeoutReason);
    }
    if (!self)
        co_return;
    clearOutgoingSession(sessionId, false);
    // Needed besides the clearing above, which does not reach a runtime that was not yet
    // published. If it was published, disposed is already set and this returns at once.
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
        // The timeout ends the session only while it is still negotiating; one that got further,
        // or another session in the slot, is left alone.
        if (!current || current->sessionId != sessionId || current->phase != WebcamSessionPhase::negotiating)
            return;
        startTask(endOutgoingSession({.reason = QStringLiteral("negotiation-timeout"), .sendDelete = true}),
                  QStringLiteral("Ending the session after negotiation timed out"));
    });
    runtime.negotiationTimer->start();
}

// ---- Candidates -------------------------------------------------------------------------------------------

void OutgoingSessions::onOutgoingIceCandidate(const QString &sessionId, const IceCandidate &candidate) {
    // Host candidates alone are passed on. The empty candidate, with which WebRTC marks the end of
    // gathering, is dropped as well.
    if (candidate.candidate.isEmpty() || !isHostCandidate(candidate.candidate))
        return;
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId || session->runtime->disposed)
        return;
    const IceCandidateDto dto{candidate.candidate, candidate.sdpMid,
                              candidate.sdpMLineIndex ? std::optional<qint64>(*candidate.sdpMLineIndex)
                                                      : std::nullopt};
    // While the start is under way the device may not know the session yet, so candidates wait for
    // flushQueuedCandidates. Past the bound new ones are dropped and the queued ones keep their
    // place.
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
    // With n standing for maxIceBatch, 2n + 1 queued candidates go out one request after another
    // as n, n and 1; mid shortens the last batch.
    for (qsizetype at = 0; at < local.size(); at += maxIceBatch) {
        const QList<IceCandidateDto> batch = local.mid(at, maxIceBatch);
        co_await postLocalCandidates(batch, cancel);
    }
    // The posts above awaited, and a disposal in the meantime leaves nothing to hand the remote
    // queue to.
    if (runtime->disposed || !runtime->peerConnection)
        co_return;
    co_await handOverQueuedCandidates(runtime);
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
        // Cancellation must reach the start that is waiting. Other failures are swallowed and
        // treated as an interrupted connection; so is a failure without a token, as with a single
        // candidate posted after the start.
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
    const std::shared_ptr<OutgoingSessionRuntime> runtime = current->runtime;
    const qsizetype size = batch.candidates.size();
    // Until the answer is applied, candidates wait in the queue. A batch that would overflow it is
    // refused whole with 413, and none of it is queued.
    if (!runtime->answerApplied) {
        if (runtime->queuedRemoteCandidates.size() + size > OutgoingSessionRuntime::maxQueuedRemoteCandidates)
            throw protocolError(413, "rate-limited");
        runtime->queuedRemoteCandidates.append(batch.candidates);
        co_return;
    }
    // Pending candidates count too, or batches arriving during an await could together pass the
    // bound. With 6 applied, 2 pending and 3 new, 11 is compared with it; reaching the bound
    // exactly is accepted.
    if (runtime->remoteCandidatesApplied + runtime->remoteCandidatesPending + size >
        OutgoingSessionRuntime::maxRemoteCandidates)
        throw protocolError(413, "rate-limited");
    co_await handOverCandidates(runtime, batch.candidates);
}

QCoro::Task<> OutgoingSessions::applyQueuedRemoteCandidates() {
    const auto &current = slot_.outgoingSession();
    if (!current)
        co_return;
    const std::shared_ptr<OutgoingSessionRuntime> runtime = current->runtime;
    co_await handOverQueuedCandidates(runtime);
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
        // A new track id starts the first-frame state over, so a first frame reported after it is
        // recorded anew. An interruption is recorded when a track was there before, not for the
        // first one. The same id keeps the flags and sets the source again.
        if (runtime.trackId != track->id()) {
            if (runtime.trackId && runtime.diagnostics)
                recordPreviewInterruption(*runtime.diagnostics, QStringLiteral("track-replaced"));
            runtime.trackId = track->id();
            runtime.firstFramePending = false;
            runtime.firstFrame = false;
        }
        runtime.renderer->setSource(track);
    } catch (...) {
        // Caught here because this runs as a signal handler, and Qt does not support exceptions
        // leaving one.
        sessionLog().warning(QStringLiteral("[WebRTC][controller] Renderer attachment failed (") +
                             errorTypeName(std::current_exception()) + QStringLiteral(")"));
    }
}

void OutgoingSessions::onOutgoingRendererFrame(const QString &sessionId, bool firstFrame) {
    const auto &session = slot_.outgoingSession();
    if (!session || session->sessionId != sessionId)
        return;
    OutgoingSessionRuntime &runtime = *session->runtime;
    if (runtime.disposed || !runtime.renderer)
        return;
    // The first frame can be reported before the size is known, so the flag keeps it for a later
    // resize. A first-frame call at width 0 sets the flag and returns; a resize to 1280x720 then
    // takes it, sets firstFrame and records "1280x720".
    if (firstFrame)
        runtime.firstFramePending = true;
    if (runtime.renderer->videoWidth() <= 0 || runtime.renderer->videoHeight() <= 0)
        return;
    // Taking the flag also clears it, so later resizes of the same track record nothing.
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
