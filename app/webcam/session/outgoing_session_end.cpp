// Ending an outgoing session: clearing the slot, the remote DELETE, runtime disposal.
#include "webcam/session/outgoing_sessions.h"

#include "core/app_container.h"
#include "net/discovery/scan_service.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/video_renderer.h"
#include "webcam/session/controller_errors.h"
#include "webcam/session/outgoing_session_support.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

using namespace outgoing_session;

// ---- Ending -----------------------------------------------------------------------------------------------

QCoro::Task<> OutgoingSessions::endOutgoingSession(EndOptions options) {
    const auto &current = slot_.outgoingSession();
    if (!current)
        co_return;
    // A copy, because clearing the slot below would leave the reference without a session while
    // the DELETE still needs its token.
    const OutgoingWebcamSession session = *current;
    // A start still under way notices the cancelled token at its next check and cleans up through
    // failStart.
    if (session.starting && pendingStartToken_)
        pendingStartToken_->cancel(QStringLiteral("Session ended"));
    // The slot is emptied before the first await, so the session is gone locally however long the
    // remote DELETE takes.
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
    // A late call for an old session must not clear a newer one that has taken the slot.
    if (!holds(sessionId))
        return;
    const OutgoingWebcamSession session = *slot_.outgoingSession();
    slot_.publishOutgoing(std::nullopt, std::pair{reason, sessionId});
    slot_.updateLiveKeepAwake();
    // The remote error code goes before the local reason. A reason such as "negotiation-timeout"
    // sets the last argument, as does a failed phase.
    if (session.runtime && session.runtime->diagnostics)
        traceStopped(*session.runtime->diagnostics, session.remoteState.stableErrorCode.value_or(reason),
                     session.remoteState.phase == WebcamSessionPhase::failed ||
                         reason.endsWith(QLatin1String("timeout")));
    // A QCoro task runs at once up to its first suspension, so the timers and signal connections
    // are gone when this line returns; closing the connection may take longer.
    startTask(disposeOutgoingRuntime(session.runtime), QStringLiteral("Disposing the session runtime"));
    if (dropTransfers)
        startTask(transfers().cleanupSessionTransfers(sessionId),
                  QStringLiteral("Session transfers cleanup"));
}

QCoro::Task<> OutgoingSessions::disposeOutgoingRuntime(std::shared_ptr<OutgoingSessionRuntime> runtime) {
    if (!runtime || runtime->disposed)
        co_return;
    // Set before the first await, so a second call, such as the one failStart makes after clearing
    // the slot, returns without closing the connection twice.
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
        // deleteLater leaves the renderer in place until control is back in the event loop, so
        // functions still on the call stack may touch it.
        renderer.release()->deleteLater();
    }
    // Moved out before the await, so code that runs during the close finds no connection.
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
        // A 404 counts as stopped, since the device does not know the session, and so does an
        // ended phase applied while the request ran. Other failures leave stopped false.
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
    // Still held after a failed DELETE: the session stays as it is.
    if (holds(sessionId))
        co_return false;
    // The session ended meanwhile: the stop failed only when it ended because the connection was lost.
    const auto ended = slot_.lastEndedOutgoing();
    co_return !(ended && ended->first == QLatin1String("reconnect-timeout"));
}

void OutgoingSessions::dispose() {
    // No DELETE is sent here and nothing is awaited: a pending start is cancelled and the runtime
    // is released as a background task.
    if (pendingStartToken_)
        pendingStartToken_->cancel(QStringLiteral("Provider disposed"));
    if (const auto &session = slot_.outgoingSession()) {
        if (session->runtime->diagnostics)
            traceStopped(*session->runtime->diagnostics, QStringLiteral("app-disposed"));
        startTask(disposeOutgoingRuntime(session->runtime), QStringLiteral("Disposing the session runtime"));
    }
}
