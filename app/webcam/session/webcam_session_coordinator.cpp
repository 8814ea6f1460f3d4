/*
 * Creates and tears down the session coordinator, publishes changes of the incoming session and
 * handles a lost connection to its controller. A change runs from updateIncomingState through
 * publishIncomingState to storeIncomingSession, and a detached push then sends the new state to
 * the controller. A failed push or a dropped peer connection leads to
 * onIncomingConnectionInterrupted, which turns a preview into reconnecting and arms a timer. After
 * that either resumeIfReconnected restores the preview or the timeout ends the session. Sessions
 * are replaced as whole copies while their runtime is shared by pointer, so callbacks carry the
 * session id and look the session up again.
 */
#include "webcam/session/webcam_session_coordinator.h"

#include "core/app_container.h"
#include "core/keep_awake.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/scan_service.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"
#include "records/records_notifier.h"
#include "webcam/media/media_engine.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/coordinator_wiring.h"
#include "webcam/session/session_diagnostics_calls.h"
#include "webcam/session/session_phase_rules.h"
#include "webcam/session/transfer_trace_adapter.h"

#include <QPointer>

namespace {

Logger sessionLog() {
    return Logger(QStringLiteral("WebcamSession"));
}

const QString liveReason = QStringLiteral("webcam-live");

} // namespace

QString sessionPath(const QString &sessionId) {
    return QStringLiteral("/orvane/remote/webcam/sessions") + QLatin1Char('/') + sessionId;
}

QString controllerSessionPath(const QString &sessionId) {
    return QStringLiteral("/orvane/remote/webcam/controller-sessions") + QLatin1Char('/') + sessionId;
}

QString controllerStatePath(const QString &sessionId) {
    return controllerSessionPath(sessionId) + QStringLiteral("/state");
}

QString controllerCandidatesPath(const QString &sessionId) {
    return controllerSessionPath(sessionId) + QStringLiteral("/candidates");
}

// The host comes first here and the path first in peerUrl. Both are strings, so swapped arguments
// would still compile.
QUrl httpsUri(const QString &host, qint64 port, const QString &path) {
    return peerUrl(path, host, port);
}

WebcamSessionCoordinator::WebcamSessionCoordinator(AppContainer &container, QObject *parent)
    : StateNotifier(WebcamSessionsState{}, parent), container_(container) {
    // The default scan runs detached, so whoever triggers it does not wait for the scan to finish.
    // It captures the container and not the coordinator.
    quickScan_ = [&container] {
        detachTask(container.get<ScanService>().runQuickScan(true), sessionLog(),
                   QStringLiteral("Quick scan after a session"));
    };
    unpairSteps_ = realUnpairSteps();
}

std::unique_ptr<WebcamSessionCoordinator> WebcamSessionCoordinator::create(AppContainer &container) {
    // What the sessions use is made first, so the container destroys it after the coordinator.
    container.get<MediaEngine>();
    container.get<KeepAwake>();
    container.get<PeerHttpClients>();
    container.get<SecurityContextNotifier>();
    container.get<NetworkLogNotifier>();
    container.get<SettingsNotifier>();
    container.get<RecordsNotifier>();
    container.get<NearbyDevicesNotifier>();
    // The transfers of the sessions report through the network log.
    wireTransferTraces(container);
    // Wiring happens here and not in the constructor, so a coordinator that is constructed
    // directly is not wired.
    auto coordinator = std::make_unique<WebcamSessionCoordinator>(container);
    wireCoordinator(container, *coordinator);
    return coordinator;
}

WebcamSessionCoordinator::~WebcamSessionCoordinator() {
    // Ends an outgoing start that is still waiting, with the reason it will see.
    if (pendingStartToken)
        pendingStartToken->complete(QStringLiteral("Provider disposed"));
    // The diagnostics are closed before the disposal of the runtimes that hold them is started.
    if (state().incoming)
        diagnosticsStopped(state().incoming->runtime->diagnostics, QStringLiteral("app-disposed"), false);
    if (state().local)
        diagnosticsStopped(state().local->runtime->diagnostics, QStringLiteral("app-disposed"), false);
    disposeRuntimesOnExit();
}

// The disposal functions are static and receive the runtime as a shared pointer, so they do not
// need the coordinator that is being destroyed.
void WebcamSessionCoordinator::disposeRuntimesOnExit() {
    // Started, not awaited: the state, keep-awake reasons and transfers stay as they are.
    if (state().incoming)
        detachTask(disposeIncomingRuntime(state().incoming->runtime), sessionLog(),
                   QStringLiteral("Disposing the incoming session"));
    if (state().local)
        detachTask(disposeLocalRuntime(state().local->runtime), sessionLog(),
                   QStringLiteral("Disposing the local session"));
}

// The last two conditions cover the time when a start is under way but no slot is filled yet.
// Without them a second start could pass the check while the first is still opening.
bool WebcamSessionCoordinator::isBusy() const {
    return state().hasSession() || pendingStartToken.has_value() || incomingCreatePending_;
}

void WebcamSessionCoordinator::requireNotBusy() const {
    if (isBusy())
        throw WebcamProtocolError(409, QStringLiteral("webcam-busy"));
}

// The pointer leads into the stored state and is good only until the next state change. Callers
// that change the state copy the runtime's shared pointer and the phase first. A session whose
// runtime is disposed counts as gone even while it is still in the slot.
const IncomingWebcamSession *WebcamSessionCoordinator::liveIncoming(const QString &sessionId) const {
    const auto &incoming = state().incoming;
    if (!incoming || incoming->sessionId != sessionId || incoming->runtime->disposed)
        return nullptr;
    return &*incoming;
}

// Taken by value because callers build it from the stored session, which setState replaces.
void WebcamSessionCoordinator::storeIncomingSession(IncomingWebcamSession session) {
    setState(state().copyWith({.incoming = std::move(session)}));
}

void WebcamSessionCoordinator::updateIncomingState(
    const std::function<WebcamSessionStateDto(WebcamSessionStateDto)> &change) {
    const auto &incoming = state().incoming;
    if (!incoming)
        throw WebcamProtocolError(404, QStringLiteral("session-not-found"));
    // The revision is read before the change runs and written after it, so whatever the change
    // does to it is overwritten: a stored 7 becomes 8.
    const qint64 revision = incoming->state.revision;
    WebcamSessionStateDto next = change(incoming->state);
    next.revision = revision + 1;
    publishIncomingState(std::move(next));
}

void WebcamSessionCoordinator::publishIncomingState(WebcamSessionStateDto next, bool checkRevision,
                                                    bool push) {
    const auto &incoming = state().incoming;
    if (!incoming)
        return;
    // With 7 stored, a state with revision 7 is refused and one with 8 is accepted. States from
    // updateIncomingState pass, since they are one above; the check matters for a state handed in
    // directly.
    if (checkRevision && incoming->state.revision >= next.revision)
        throw WebcamProtocolError(409, QStringLiteral("invalid-session-state"));
    storeIncomingSession(incoming->copyWith({.state = std::move(next)}));
    if (push)
        detachTask(pushIncomingState(), sessionLog(), QStringLiteral("Pushing the session state"));
}

void WebcamSessionCoordinator::updateIncomingArtifact(
    const QString &artifactId, const std::function<SessionArtifactDto(SessionArtifactDto)> &change) {
    // An id that matches no artifact changes nothing in the list, but the revision still rises and
    // the state is still pushed.
    updateIncomingState([&](WebcamSessionStateDto s) {
        for (SessionArtifactDto &artifact : s.artifacts)
            if (artifact.artifactId == artifactId)
                artifact = change(artifact);
        return s;
    });
}

// The whole list is exchanged, so an empty list clears it, and the exchange costs one revision
// however many artifacts differ.
void WebcamSessionCoordinator::replaceIncomingArtifacts(QList<SessionArtifactDto> artifacts) {
    updateIncomingState([&](WebcamSessionStateDto s) {
        s.artifacts = artifacts;
        return s;
    });
}

QCoro::Task<> WebcamSessionCoordinator::pushIncomingState() {
    const auto &incoming = state().incoming;
    if (!incoming)
        co_return;
    // Copied before the request suspends, because the stored session can be replaced or cleared
    // while the request is under way.
    const IncomingWebcamSession session = *incoming;
    const QString path = controllerStatePath(session.sessionId);
    // The elapsed recording time is worked into the copy that is sent, as incomingStateFor does
    // for a controller that polls; the stored state is left alone.
    QByteArray body = encodeProtocolJson(encodeSessionState(withRecordingElapsed(session.state)));
    const QByteArray method = "PUT";
    co_await sendToController(session, method, path, std::move(body));
}

QCoro::Task<> WebcamSessionCoordinator::sendToController(IncomingWebcamSession session, QByteArray method,
                                                         QString path, QByteArray body) {
    PeerRequest request;
    request.method = method;
    request.url = httpsUri(session.controller.ip, session.controllerPort, path);
    request.headers = peerRequestHeaders(session.pairId, session.sessionToken,
                                         container_.get<SecurityContextNotifier>().state().certificateHash);
    request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    request.body = std::move(body);
    // Only the paired controller's certificate may carry the session's token.
    request.expectedFingerprint = session.controller.fingerprint;
    // The coordinator may be destroyed during the request. This pointer then becomes null, while
    // the runtime below stays alive through its own shared pointer.
    QPointer<WebcamSessionCoordinator> self(this);
    // The session's runtime bounds and deadlines it, and gives it up when the session ends.
    const std::shared_ptr<IncomingSessionRuntime> runtime = session.runtime;
    bool failed = false;
    try {
        co_await runtime->controllerRequests.send(container_.get<PeerHttpClients>().longClient(),
                                                  std::move(request), limits_.controllerRequest);
    } catch (...) {
        // Every exception of the request stops here and becomes a flag, so a detached push does
        // not fail because the controller is out of reach.
        failed = true;
    }
    // Not retried: a lost request is a lost connection.
    if (failed && self)
        self->onIncomingConnectionInterrupted(session.sessionId);
}

// Failed requests and peer connection changes both lead here, so one outage can be reported
// several times and a repeat must do no harm.
void WebcamSessionCoordinator::onIncomingConnectionInterrupted(const QString &sessionId) {
    const IncomingWebcamSession *session = liveIncoming(sessionId);
    if (!session)
        return;
    const WebcamSessionPhase phase = session->state.phase;
    if (phase != WebcamSessionPhase::negotiating && phase != WebcamSessionPhase::previewing &&
        phase != WebcamSessionPhase::reconnecting)
        return;
    const std::shared_ptr<IncomingSessionRuntime> runtime = session->runtime;
    diagnosticsInterrupted(runtime->diagnostics, QStringLiteral("connection-interrupted"));
    // A negotiating session keeps its phase. The timer is armed for it too, but its expiry ends
    // only reconnecting sessions; one that never leaves negotiating is ended by
    // onIncomingStartupTimeout.
    if (phase == WebcamSessionPhase::previewing) {
        checkPhaseTransition(phase, WebcamSessionPhase::reconnecting);
        updateIncomingState([](WebcamSessionStateDto s) {
            s.phase = WebcamSessionPhase::reconnecting;
            return s;
        });
        // The session is read from the state again because the update above has replaced it. The
        // interruption time belongs to the session and not to the state that is pushed, so it is
        // stored without a new revision.
        storeIncomingSession(state().incoming->copyWith({.interruptedAt = UtcTime::now()}));
    }
    // A running countdown is not restarted: with the default 30 seconds, reports at 0 and at 20
    // seconds still time out at 30.
    if (!runtime->reconnectTimer)
        armReconnectTimer(sessionId, *runtime);
}

void WebcamSessionCoordinator::armReconnectTimer(const QString &sessionId, IncomingSessionRuntime &runtime) {
    // Weak, because the runtime owns the timer: a shared pointer inside the timer's callback would
    // keep the runtime alive through itself.
    std::weak_ptr<IncomingSessionRuntime> weak = state().incoming->runtime;
    // The callback runs inside the timer that owns it, so the timer is released and deleted later.
    // Destroying it at once would destroy this lambda and its captured id while they are in use.
    runtime.reconnectTimer = makeSessionTimer(limits_.reconnect, false, [this, sessionId, weak] {
        // The timer is spent: a later interruption arms a fresh one.
        if (auto alive = weak.lock(); alive && alive->reconnectTimer)
            alive->reconnectTimer.release()->deleteLater();
        onIncomingReconnectTimeout(sessionId);
    });
}

void WebcamSessionCoordinator::onIncomingPeerState(const QString &sessionId,
                                                   PeerConnectionState connectionState) {
    switch (connectionState) {
    case PeerConnectionState::closed:
    case PeerConnectionState::failed:
    case PeerConnectionState::disconnected:
        // A disconnected peer connection can recover by itself in WebRTC, so it starts the wait
        // for a reconnect and does not end the session. Closed and failed are treated the same
        // way.
        onIncomingConnectionInterrupted(sessionId);
        break;
    case PeerConnectionState::connected:
        // Only the countdown stops here. The phase stays reconnecting until resumeIfReconnected
        // runs and finds the connection up.
        if (const IncomingWebcamSession *session = liveIncoming(sessionId))
            cancelSessionTimer(session->runtime->reconnectTimer);
        break;
    case PeerConnectionState::new_:
    case PeerConnectionState::connecting:
        break;
    }
}

void WebcamSessionCoordinator::onIncomingStartupTimeout(const QString &sessionId) {
    const IncomingWebcamSession *session = liveIncoming(sessionId);
    // In any phase other than negotiating, a late timeout does nothing.
    if (!session || session->state.phase != WebcamSessionPhase::negotiating)
        return;
    detachTask(endIncomingSession(true, QStringLiteral("session-ended"),
                                  QStringLiteral("preview-negotiation-failed")),
               sessionLog(), QStringLiteral("Ending a session that never showed video"));
}

void WebcamSessionCoordinator::onIncomingReconnectTimeout(const QString &sessionId) {
    const auto &incoming = state().incoming;
    // The session may have gone back to previewing, or another may have taken the slot, before the
    // timer fired; neither may be ended by it.
    if (!incoming || incoming->sessionId != sessionId ||
        incoming->state.phase != WebcamSessionPhase::reconnecting)
        return;
    detachTask(endIncomingSession(true, QStringLiteral("reconnect-timeout")), sessionLog(),
               QStringLiteral("Ending a session that did not reconnect"));
}

// Follows the slots as they are at the call, so it has to run after a slot is filled or emptied. A
// start that is still pending does not count.
void WebcamSessionCoordinator::updateLiveKeepAwake() {
    container_.get<KeepAwake>().setKeepAwakeReason(liveReason, state().hasSession());
}

WebcamSessionStateDto WebcamSessionCoordinator::incomingStateFor(const QString &sessionId) const {
    const auto &incoming = state().incoming;
    if (!incoming || incoming->sessionId != sessionId)
        throw WebcamProtocolError(404, QStringLiteral("session-not-found"));
    return withRecordingElapsed(incoming->state);
}

void WebcamSessionCoordinator::resumeIfReconnected() {
    const auto &incoming = state().incoming;
    if (!incoming || incoming->state.phase != WebcamSessionPhase::reconnecting)
        return;
    // Keeps the runtime reachable while the updates below replace the stored session.
    const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
    // A controller that asks for the state over HTTP does not prove that the media connection is
    // back, so the peer connection itself is asked.
    if (!runtime->peerConnection ||
        runtime->peerConnection->connectionState() != PeerConnectionState::connected)
        return;
    cancelSessionTimer(runtime->reconnectTimer);
    checkPhaseTransition(WebcamSessionPhase::reconnecting, WebcamSessionPhase::previewing);
    updateIncomingState([](WebcamSessionStateDto s) {
        s.phase = WebcamSessionPhase::previewing;
        return s;
    });
    // Leaving interruptedAt out of the changes would keep its old value, so clearing it takes a
    // flag of its own.
    storeIncomingSession(state().incoming->copyWith({.clearInterruptedAt = true}));
}
