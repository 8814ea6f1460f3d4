// Opening an incoming session on the capture device: camera, session record, lease, answer, candidates.
#include "webcam/session/webcam_session_coordinator.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/model/record_entry.h" // newArtifactId
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/codec_negotiation.h"
#include "webcam/media/media_engine.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/protocol/camera_error_code.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/session_diagnostics_calls.h"
#include "webcam/session/session_transfer_calls.h"

#include <QPointer>
#include <algorithm>

namespace {

Logger sessionLog() {
    return Logger(QStringLiteral("WebcamSession"));
}

// Between the awaits of an opening the session may have been ended (a capture error, a DELETE).
void requireAlive(const IncomingSessionRuntime &runtime) {
    if (runtime.disposed)
        throw WebcamProtocolError(404, QStringLiteral("session-not-found"));
}

// The m-line index stays empty when the controller sent none; turning it into 0 would tie the
// candidate to the first media section.
IceCandidate engineCandidate(const IceCandidateDto &candidate) {
    return IceCandidate{candidate.candidate, candidate.sdpMid,
                        candidate.sdpMLineIndex ? std::optional<int>(int(*candidate.sdpMLineIndex))
                                                : std::nullopt};
}

// Walks the two qualities in a fixed order, so the result runs from standard to high whatever the
// order of `qualities`, and a duplicate there still gives one entry. Video entries carry a frame
// rate of 30, photo entries none. An empty list gives an empty result.
QList<CaptureQualityProfileDto> qualityProfiles(const QList<CaptureQuality> &qualities,
                                                const NativeCameraProfile &profile, bool video) {
    QList<CaptureQualityProfileDto> out;
    for (const CaptureQuality quality : {CaptureQuality::standard, CaptureQuality::high}) {
        if (!qualities.contains(quality))
            continue;
        const FrameSize size = video ? previewBoundsFor(profile.width, profile.height, quality)
                                     : photoBoundsFor(profile.width, profile.height, quality);
        out.append(CaptureQualityProfileDto{quality, size.width, size.height,
                                            video ? std::optional<qint64>(30) : std::nullopt});
    }
    return out;
}

} // namespace

// Counts code points and not UTF-16 units, so the cut at maxCameraNameLength can't split a
// surrogate pair. Control characters are dropped without using up the limit: "Cam\nA" becomes
// "CamA" and counts as 4. A label with nothing left after that gets the translated name for an
// unknown webcam.
QString cameraDisplayName(const QString &label) {
    QString name;
    int codePoints = 0;
    for (const char32_t c : label.toUcs4()) {
        if (c < 32 || c == 127)
            continue;
        if (codePoints == maxCameraNameLength)
            break;
        name.append(QString::fromUcs4(&c, 1));
        ++codePoints;
    }
    if (name.isEmpty())
        return currentTranslations().webcam().unknownWebcam();
    return name;
}

// Just the open camera has a known native profile, so it alone gets a preview entry and its own
// quality lists. A camera that isn't open is offered with standard quality, its bounds worked out
// from the open camera's frame size. `protocolId` goes into the DTO in place of the registry's id.
CameraDto buildCameraDto(const CameraInfo &camera, const NativeCameraProfile &openProfile,
                         const QString &protocolId, bool isOpen) {
    CameraDto dto;
    dto.id = protocolId;
    dto.name = cameraDisplayName(camera.label);
    if (isOpen) {
        const FrameSize size = photoBoundsFor(openProfile.width, openProfile.height, CaptureQuality::high);
        dto.profiles = {PreviewProfileDto{size.width, size.height, openProfile.fps}};
    }
    const QList<CaptureQuality> standardOnly{CaptureQuality::standard};
    dto.photoQualities =
        qualityProfiles(isOpen ? openProfile.photoQualities : standardOnly, openProfile, false);
    dto.videoQualities =
        qualityProfiles(isOpen ? openProfile.videoQualities : standardOnly, openProfile, true);
    return dto;
}

SessionPermissionsDto permissionsOf(const FavoriteDevice &pairedDevice) {
    return SessionPermissionsDto{pairedDevice.allowViewWebcam, pairedDevice.allowTakePhotos,
                                 pairedDevice.allowRecordVideo, pairedDevice.allowSelectWebcam};
}

// Sets the preview size and rate on the binding and leaves the encoder alone; openIncomingSession
// hands these fields to applySenderParameters after negotiation. The rate is clamped to 1..30, so
// a request for 60 gives 30 and one for 0 gives 1.
FrameSize WebcamSessionCoordinator::applyCaptureProfile(CameraRegistry &registry, CaptureBinding &binding,
                                                        int fps, int maxWidth, int maxHeight) {
    registry.requireOpenBinding(registry.openBinding());
    // Compared by address: a binding the caller kept from before a camera change is refused even
    // though some camera is open, so its fields aren't changed with no effect on the live capture.
    if (registry.openBinding().get() != &binding)
        throw StateError(QStringLiteral("The capture handle is closed"));
    const FrameSize size = fitSize(binding.profile.width, binding.profile.height, maxWidth, maxHeight);
    binding.previewWidth = size.width;
    binding.previewHeight = size.height;
    binding.previewFps = std::clamp(fps, 1, 30);
    return size;
}

// Answers what this device can do for one paired device. Cameras are looked for when that device
// may view the webcam; otherwise hasCamera keeps its initial value. The search uses a registry of
// its own, separate from the one a running session holds in its runtime.
QCoro::Task<CapabilitiesDto> WebcamSessionCoordinator::describeCapabilities(FavoriteDevice pairedDevice) {
    if (!isDesktop())
        throw WebcamProtocolError(403, QStringLiteral("capture-device-required"));
    QPointer<WebcamSessionCoordinator> self(this);
    CapabilitiesDto capabilities;
    if (pairedDevice.allowViewWebcam) {
        MediaEngine &engine = container_.get<MediaEngine>();
        auto registry = std::make_shared<CameraRegistry>(engine, engine.webrtcMethodChannel(), std::nullopt);
        bool hasCamera = false;
        // A failed listing counts as "no camera", so the rest of the capabilities can still be
        // answered. As the error ends here, the release below runs in that case too.
        try {
            hasCamera = !(co_await registry->listCameras()).isEmpty();
        } catch (...) {
            hasCamera = false;
        }
        try {
            co_await registry->releaseCameraRegistry();
        } catch (...) {
        }
        capabilities.hasCamera = hasCamera;
        // The coordinator may have been destroyed during the awaits above, and isBusy() below
        // reads its members.
        if (!self)
            throw StateError(QStringLiteral("The session coordinator is disposed"));
    }
    capabilities.protocolVersion = QString::fromLatin1(webcamProtocolVersion);
    capabilities.captureAvailable = true;
    capabilities.busy = isBusy();
    capabilities.permissions = permissionsOf(pairedDevice);
    co_return capabilities;
}

// Wraps openIncomingSession with the busy flag and the clean-up. A success returns the response; a
// failure is first turned into the error the caller should see, then the session, the lease and
// the runtime are taken down in that order, and the error is thrown last.
QCoro::Task<CreateSessionResponseDto>
WebcamSessionCoordinator::createIncomingSession(FavoriteDevice pairedDevice, CreateSessionRequestDto request,
                                                QString clientAddress) {
    if (!isDesktop())
        throw WebcamProtocolError(403, QStringLiteral("capture-device-required"));
    if (!pairedDevice.allowViewWebcam)
        throw WebcamProtocolError(403, QStringLiteral("view-webcam-not-allowed"));
    // No co_await stands between this check and setting the flag, so a second request on the same
    // thread can't slip through in the gap.
    requireNotBusy();
    // From here until the session is stored (or the opening failed) other starts find the device busy.
    incomingCreatePending_ = true;
    QPointer<WebcamSessionCoordinator> self(this);
    auto runtime = std::make_shared<IncomingSessionRuntime>();
    // Filled by openIncomingSession through a reference, so that this method knows of a lease even
    // when the opening throws after making it. An empty value means there is none to end.
    std::optional<ArtifactTransferLeaseId> lease;
    // C++ forbids co_await inside a catch handler. The handlers therefore just store the
    // exception, and the clean-up that has to wait runs after them.
    std::exception_ptr failure;
    std::optional<CreateSessionResponseDto> response;
    try {
        runtime->diagnostics = startCaptureDiagnostics(container_, request.sessionId, pairedDevice.alias);
        MediaEngine &engine = container_.get<MediaEngine>();
        runtime->registry = std::make_shared<CameraRegistry>(engine, engine.webrtcMethodChannel(),
                                                             container_.persistence().captureTempDirectory());
        response = co_await openIncomingSession(pairedDevice, request, clientAddress, runtime, lease);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared for both outcomes. On success the session is already in the state by now, so the
    // slot is still taken when the flag drops.
    if (self)
        self->incomingCreatePending_ = false;
    if (response)
        co_return *response;

    // Failure clean-up: nothing of this opening stays behind, and the caller gets a protocol error.
    QString traceCode = QStringLiteral("startup-failed");
    // The error for the caller, kept apart from the trace code for the diagnostics. A protocol
    // error passes through with its own code and a CameraError is converted to one; a FormatError
    // passes through but is traced as "startup-failed". Anything else is logged by type name and
    // answered with 422 "camera-unavailable".
    std::exception_ptr reply;
    try {
        std::rethrow_exception(failure);
    } catch (const WebcamProtocolError &error) {
        traceCode = error.code();
        reply = failure;
    } catch (const CameraError &error) {
        const WebcamProtocolError converted = protocolErrorFromCaptureCode(error);
        traceCode = converted.code();
        reply = std::make_exception_ptr(converted);
    } catch (const FormatError &) {
        // A body the engine refused as malformed: the route answers it like an unreadable request.
        reply = failure;
    } catch (...) {
        sessionLog().warning(QStringLiteral("[WebRTC][capture] Session start failed (") +
                             errorTypeName(failure) + QLatin1Char(')'));
        reply = std::make_exception_ptr(WebcamProtocolError(422, QStringLiteral("camera-unavailable")));
    }
    diagnosticsStopped(runtime->diagnostics, traceCode, true);
    if (self)
        co_await self->clearIncomingSession(request.sessionId, false);
    // Only the lease this opening made is ended: an existing lease under the same id is another's. Without
    // the coordinator the app is closing, and its leases with it.
    if (self && lease)
        co_await endCaptureLease(self->container_, *lease);
    // The local shared pointer keeps the runtime alive here even after the session that held it
    // has left the state. If an ended session has already begun the disposal, this call waits for
    // that one to finish.
    co_await disposeIncomingRuntime(runtime);
    std::rethrow_exception(reply);
}

// Opens the camera, stores the session, then negotiates the peer connection. Whatever gets created
// is hung on `runtime` or `lease` at once, because this method cleans up nothing itself: on a
// throw createIncomingSession takes down what it finds there. Until the session is stored the
// awaits are followed by a check of `self`, afterwards by requireAlive.
QCoro::Task<CreateSessionResponseDto> WebcamSessionCoordinator::openIncomingSession(
    FavoriteDevice pairedDevice, CreateSessionRequestDto request, QString clientAddress,
    std::shared_ptr<IncomingSessionRuntime> runtime, std::optional<ArtifactTransferLeaseId> &lease) {
    QPointer<WebcamSessionCoordinator> self(this);
    const QString sessionId = request.sessionId;
    CameraRegistry &registry = *runtime->registry;

    QList<CameraInfo> cameras = co_await registry.listCameras();
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));
    if (cameras.isEmpty())
        throw WebcamProtocolError(422, QStringLiteral("camera-unavailable"));
    // Cut before the default is chosen, so that the choice is made from the cameras that will be
    // offered. A chosen camera outside this list would match no pass of the loop below and leave
    // selectedId empty.
    cameras = cameras.mid(0, maxOfferedCameras);

    const CameraInfo chosen =
        chooseDefaultCamera(cameras, container_.get<SettingsNotifier>().state().defaultWebcamId);
    std::shared_ptr<CaptureBinding> binding = co_await registry.openCamera(chosen.id);
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));
    runtime->binding = binding;

    const PreviewRequestDto preview = request.preferredPreview;
    runtime->previewRequest = preview;
    applyCaptureProfile(registry, *binding, frameRateValue(preview), int(preview.maxWidth),
                        int(preview.maxHeight));

    QList<CameraDto> offered;
    QString selectedId;
    QString selectedName;
    // Each camera gets a new id for this session, and cameraIds leads from it back to the
    // registry's id. The open camera's new id and display name are set aside for the initial state
    // and the reply.
    for (const CameraInfo &camera : std::as_const(cameras)) {
        const QString protocolId = newArtifactId();
        runtime->cameraIds.insert(protocolId, camera.id);
        const bool isOpen = camera.id == chosen.id;
        offered.append(buildCameraDto(camera, binding->profile, protocolId, isOpen));
        if (isOpen) {
            selectedId = protocolId;
            selectedName = offered.last().name;
        }
    }

    // This snapshot goes into the stored session and, at the end, into the reply. The preview
    // values come from the binding, so they are the fitted and clamped ones and not those the
    // controller asked for.
    WebcamSessionStateDto initial;
    initial.sessionId = sessionId;
    initial.revision = 1;
    initial.phase = WebcamSessionPhase::negotiating;
    initial.selectedCameraId = selectedId;
    initial.selectedCameraName = selectedName;
    initial.previewWidth = binding->previewWidth;
    initial.previewHeight = binding->previewHeight;
    initial.previewFps = binding->previewFps;
    initial.recordingState = WebcamRecordingState::idle;
    initial.permissions = permissionsOf(pairedDevice);

    IncomingWebcamSession session;
    session.sessionId = sessionId;
    session.sessionToken = request.sessionToken;
    session.transferLeaseToken = request.transferLeaseToken;
    // The address is the one passed in for this request and the port is the controller's own
    // statement, while the fingerprint comes from the pairing record. An alias edited on this
    // device wins over the original one.
    session.controller = Device{clientAddress,
                                request.controllerPort,
                                pairedDevice.fingerprint,
                                pairedDevice.editedAlias.value_or(pairedDevice.alias),
                                pairedDevice.deviceModel,
                                pairedDevice.deviceType};
    session.pairedDeviceId = pairedDevice.id;
    session.pairId = pairedDevice.pairId.value_or(QString());
    session.controllerPort = request.controllerPort;
    session.state = initial;
    session.cameras = offered;
    session.createdAt = UtcTime::now();
    session.runtime = runtime;
    // Counted before any is applied, so these use up the same allowance as later posts: an initial
    // batch of 10 leaves maxRemoteCandidates minus 10 for addIncomingCandidates.
    runtime->remoteCandidatesTaken = int(request.initialCandidateBatch.size());
    // The slots are checked again: another kind of start may have filled one while the camera opened.
    if (state().hasSession() || pendingStartToken)
        throw WebcamProtocolError(409, QStringLiteral("webcam-busy"));
    // From here other calls can find the session by its id. Candidates may arrive through
    // addIncomingCandidates and are queued until the offer is set, and the session may be ended
    // during any later await.
    setState(state().copyWith({.incoming = session}));

    // The handler captures the session id and looks the session up when an event comes, so an
    // event for a session that is no longer live does nothing. The stored connection lets the
    // runtime's destructor cut it.
    runtime->captureEventsSubscription = QObject::connect(
        runtime->registry.get(), &CameraRegistry::captureEvent, this,
        [this, sessionId](const CaptureEvent &event) { onIncomingCaptureEvent(sessionId, event); });
    updateLiveKeepAwake();

    lease = openCaptureLease(container_, pairedDevice.id, request.transferLeaseToken, sessionId);

    PeerHttpClients &clients = container_.get<PeerHttpClients>();
    pinPeerCertificate(*clients.fingerprints(), session.controller);

    const std::shared_ptr<PeerConnection> connection = createWebcamPeerConnection();
    runtime->peerConnection = connection;
    // Held weakly because the runtime owns the peer connection, whose signal in turn holds this
    // handler. A strong pointer would close the circle and the runtime would not be freed through
    // its last outside owner.
    std::weak_ptr<IncomingSessionRuntime> weak = runtime;
    runtime->peerSubscriptions.append(
        QObject::connect(connection.get(), &PeerConnection::iceCandidate, this,
                         [this, sessionId, weak](const IceCandidate &candidate) {
                             if (auto alive = weak.lock(); alive && !alive->disposed)
                                 onIncomingLocalCandidate(sessionId, candidate);
                         }));
    runtime->peerSubscriptions.append(QObject::connect(
        connection.get(), &PeerConnection::connectionStateChanged, this,
        [this, sessionId](PeerConnectionState connectionState) {
            // Qt doesn't support exceptions leaving a slot, so whatever the state handler throws
            // has to end here.
            try {
                onIncomingPeerState(sessionId, connectionState);
            } catch (...) {
                sessionLog().warning(QStringLiteral("Handling a peer connection state failed"),
                                     errorTypeName(std::current_exception()));
            }
        }));

    const bool profiling = captureProfilingOn();
    verifySdpCodec(request.offerSdp, preview.codec, QStringLiteral("capture received offer"), profiling);
    const SessionDescription offer{QStringLiteral("offer"), request.offerSdp};
    co_await connection->setRemoteDescription(offer);
    requireAlive(*runtime);
    // Set once the offer is in place, since WebRTC refuses remote candidates before that. The flag
    // switches both directions from queueing to direct handling: addRemoteCandidate then applies
    // at once, and onIncomingLocalCandidate posts at once. What was queued earlier waits for
    // flushIncomingCandidates.
    runtime->remoteDescriptionSet = true;
    for (const IceCandidateDto &candidate : std::as_const(request.initialCandidateBatch)) {
        co_await addRemoteCandidate(runtime, candidate);
        requireAlive(*runtime);
    }

    // Added after the offer is applied, so the track can take the media section the controller
    // offered; an answer can't add a section of its own. The codec preferences must follow before
    // createAnswer, or the answer wouldn't reflect them.
    const std::shared_ptr<RtpSender> added = connection->addTrack(binding->track, {binding->stream->id()});
    runtime->sender = added;
    setSendCodecPreferences(*connection, added, runtime->previewRequest, profiling);

    const QVariantMap answerOptions{{QStringLiteral("offerToReceiveAudio"), false},
                                    {QStringLiteral("offerToReceiveVideo"), false}};
    const SessionDescription answer = co_await connection->createAnswer(answerOptions);
    requireAlive(*runtime);
    // The answer is checked before setLocalDescription, which makes it take effect and starts the
    // gathering of local candidates.
    validateSdp(answer.sdp, false);
    verifySdpCodec(answer.sdp, preview.codec, QStringLiteral("capture answer"), profiling);
    co_await connection->setLocalDescription(answer);
    requireAlive(*runtime);

    // Finds the added track's sender again by id in the connection's list after negotiation. If it
    // isn't there the session goes on with the sender from addTrack, but without the size and rate
    // parameters applied.
    std::shared_ptr<RtpSender> negotiated;
    for (const std::shared_ptr<RtpSender> &sender : connection->senders())
        if (sender->senderId() == added->senderId())
            negotiated = sender;
    if (!negotiated) {
        sessionLog().warning(QStringLiteral("[WebRTC][capture] Negotiated preview sender unavailable"));
    } else {
        runtime->sender = negotiated;
        applySenderParameters(*negotiated, binding->profile, binding->previewFps, binding->previewWidth,
                              binding->previewHeight);
    }

    startTxStatsLogging(sessionId, runtime);
    // A one-shot timer. The limit starts to run here, so time spent opening the camera and
    // negotiating isn't part of it. The handler holds the session id and not the runtime, as the
    // runtime owns the timer.
    runtime->startupTimer =
        makeSessionTimer(startupLimit, false, [this, sessionId] { onIncomingStartupTimeout(sessionId); });
    startEncoderWatchdog(sessionId, runtime);

    co_await flushIncomingCandidates();
    requireAlive(*runtime);

    CreateSessionResponseDto reply;
    reply.sessionId = sessionId;
    reply.answerSdp = answer.sdp;
    reply.state = initial;
    reply.cameras = offered;
    reply.selectedCameraId = selectedId;
    reply.canTakePhotos = pairedDevice.allowTakePhotos;
    reply.canRecordVideo = pairedDevice.allowRecordVideo;
    reply.canSelectWebcam = pairedDevice.allowSelectWebcam;
    co_return reply;
}

QCoro::Task<> WebcamSessionCoordinator::addIncomingCandidates(QString sessionId, IceCandidateBatchDto batch) {
    const auto &incoming = state().incoming;
    if (!incoming || incoming->sessionId != sessionId)
        throw WebcamProtocolError(404, QStringLiteral("session-not-found"));
    // Copied out of the state before the first await: `incoming` refers into the state, which may
    // change while a candidate is being added.
    const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
    // A batch is taken whole or refused whole. With 5 places left, a batch of 6 gets 413 and
    // leaves the count as it was.
    if (runtime->remoteCandidatesTaken + batch.candidates.size() > maxRemoteCandidates)
        throw WebcamProtocolError(413, QStringLiteral("rate-limited"));
    // Counted before the first await, so that a batch arriving meanwhile sees these as taken.
    runtime->remoteCandidatesTaken += int(batch.candidates.size());
    for (const IceCandidateDto &candidate : std::as_const(batch.candidates))
        co_await addRemoteCandidate(runtime, candidate);
}

// Candidates for a disposed runtime are dropped without an error, so a batch whose session ends
// halfway simply runs out.
QCoro::Task<> WebcamSessionCoordinator::addRemoteCandidate(std::shared_ptr<IncomingSessionRuntime> runtime,
                                                           IceCandidateDto candidate) {
    if (runtime->disposed)
        co_return;
    if (!runtime->remoteDescriptionSet) {
        runtime->queuedRemoteCandidates.append(candidate);
        co_return;
    }
    co_await applyRemoteCandidate(runtime, candidate);
}

// Returns false when the runtime is disposed or has no peer connection, which
// flushIncomingCandidates takes as the sign to stop. An error from the engine is passed on, and
// that candidate isn't counted as applied.
QCoro::Task<bool>
WebcamSessionCoordinator::applyRemoteCandidate(std::shared_ptr<IncomingSessionRuntime> runtime,
                                               IceCandidateDto candidate) {
    if (runtime->disposed || !runtime->peerConnection)
        co_return false;
    // An owning copy, so the connection outlives the await even if the runtime lets go of its own
    // pointer meanwhile.
    const std::shared_ptr<PeerConnection> connection = runtime->peerConnection;
    const IceCandidate added = engineCandidate(candidate);
    co_await connection->addCandidate(added);
    runtime->remoteCandidatesApplied += 1;
    co_return true;
}

// Passes on host candidates alone; the empty candidate that marks the end of gathering is dropped.
// Before the offer is set, up to 128 are queued and a 129th is discarded. Afterwards each is
// posted as a batch of one in a detached task, since a signal handler can't wait for it.
void WebcamSessionCoordinator::onIncomingLocalCandidate(const QString &sessionId,
                                                        const IceCandidate &candidate) {
    if (candidate.candidate.isEmpty() || !isHostCandidate(candidate.candidate))
        return;
    const IceCandidateDto dto{candidate.candidate, candidate.sdpMid,
                              candidate.sdpMLineIndex ? std::optional<qint64>(*candidate.sdpMLineIndex)
                                                      : std::nullopt};
    const IncomingWebcamSession *session = liveIncoming(sessionId);
    if (!session)
        return;
    IncomingSessionRuntime &runtime = *session->runtime;
    if (runtime.remoteDescriptionSet) {
        QList<IceCandidateDto> single{dto};
        detachTask(postCandidatesToController(std::move(single)), sessionLog(),
                   QStringLiteral("Sending a candidate"));
    } else if (runtime.queuedLocalCandidates.size() < IncomingSessionRuntime::maxQueuedLocalCandidates) {
        runtime.queuedLocalCandidates.append(dto);
    }
}

QCoro::Task<> WebcamSessionCoordinator::flushIncomingCandidates() {
    const auto &incoming = state().incoming;
    if (!incoming)
        co_return;
    const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
    // The queue is emptied before the first await, so a candidate that arrives during a post can
    // neither disturb the loop nor be sent twice. A queue one longer than candidatePostBatch goes
    // out as two posts, the second with a single candidate.
    const QList<IceCandidateDto> local = std::exchange(runtime->queuedLocalCandidates, {});
    for (qsizetype start = 0; start < local.size(); start += candidatePostBatch) {
        QList<IceCandidateDto> batch = local.mid(start, candidatePostBatch);
        co_await postCandidatesToController(std::move(batch));
    }
    const QList<IceCandidateDto> remote = std::exchange(runtime->queuedRemoteCandidates, {});
    for (const IceCandidateDto &candidate : remote)
        if (!co_await applyRemoteCandidate(runtime, candidate))
            co_return;
}

QCoro::Task<> WebcamSessionCoordinator::postCandidatesToController(QList<IceCandidateDto> candidates) {
    const auto &incoming = state().incoming;
    if (candidates.isEmpty() || !incoming)
        co_return;
    // Copied because sendToController is awaited with it, and the session in the state may be
    // changed or removed before the request is done.
    const IncomingWebcamSession session = *incoming;
    const QString path = controllerCandidatesPath(session.sessionId);
    QByteArray body = encodeProtocolJson(encodeIceCandidateBatch(IceCandidateBatchDto{candidates}));
    const QByteArray method = "POST";
    co_await sendToController(session, method, path, std::move(body));
}

// Ends the session on a capture error and ignores other event types. The controller is told
// "camera-disconnected" for exactly that code; any other code becomes "camera-unavailable".
void WebcamSessionCoordinator::onIncomingCaptureEvent(const QString &sessionId, const CaptureEvent &event) {
    if (event.type != WebcamCaptureEventType::error || !liveIncoming(sessionId))
        return;
    const QString error = event.code == QStringLiteral("camera-disconnected")
                              ? QStringLiteral("camera-disconnected")
                              : QStringLiteral("camera-unavailable");
    detachTask(endIncomingSession(true, QStringLiteral("session-ended"), error), sessionLog(),
               QStringLiteral("Ending a session after a camera failure"));
}
