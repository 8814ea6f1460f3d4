// Ending incoming sessions: wind-down, recording, teardown, final state, lease hand-over.
#include "webcam/session/webcam_session_coordinator.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/task_util.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/capture_commands.h"
#include "webcam/session/session_diagnostics_calls.h"
#include "webcam/session/session_phase_rules.h"
#include "webcam/session/session_transfer_calls.h"

#include <QPointer>

namespace {

Logger sessionLog() {
    return Logger(QStringLiteral("WebcamSession"));
}

// The final push goes to a peer that may never answer; the end does not wait for it beyond this.
constexpr std::chrono::milliseconds finalPushLimit{10000};

// Cancels in its destructor, so early returns and exceptions are covered too. Its shared_ptr keeps
// the runtime alive until then.
struct GiveUpControllerRequests {
    std::shared_ptr<IncomingSessionRuntime> runtime;
    ~GiveUpControllerRequests() { runtime->controllerRequests.cancelAll(); }
};

bool isFinal(WebcamSessionPhase phase) {
    return phase == WebcamSessionPhase::ended || phase == WebcamSessionPhase::failed;
}

// Accepts null and swallows close errors, so a failed close cannot stop the rest of the teardown.
QCoro::Task<> closePeerConnectionQuietly(std::shared_ptr<PeerConnection> connection) {
    if (!connection)
        co_return;
    try {
        co_await connection->close();
    } catch (...) {
    }
    // Disposal is dropping the last reference, which the caller's copy holds until here.
    connection.reset();
}

} // namespace

// Does nothing without an incoming session or when it is already winding down, so repeated calls
// are harmless. The transition is checked before the state is changed.
void WebcamSessionCoordinator::windDownIncomingSession() {
    const auto &incoming = state().incoming;
    if (!incoming || incoming->state.phase == WebcamSessionPhase::windingDown)
        return;
    checkPhaseTransition(incoming->state.phase, WebcamSessionPhase::windingDown);
    updateIncomingState([](WebcamSessionStateDto s) {
        s.phase = WebcamSessionPhase::windingDown;
        return s;
    });
}

// Runs at most one end at a time. A second caller waits for the running end, and its own notify,
// reason, error and rescan are ignored.
QCoro::Task<> WebcamSessionCoordinator::endIncomingSession(bool notify, QString reason,
                                                           std::optional<QString> error, bool rescan) {
    if (incomingEnd_) {
        // Another end is running: this one completes with it.
        const Completer<> running = incomingEnd_->second;
        co_await running;
        co_return;
    }
    const auto &incoming = state().incoming;
    if (!incoming || incoming->runtime->disposed)
        co_return;
    // A copy, since the state may be replaced while the end is suspended.
    const QString sessionId = incoming->sessionId;
    Completer<> done;
    // Recorded before the first suspension, so a call that arrives during the end finds it and
    // joins.
    incomingEnd_.emplace(sessionId, done);
    QPointer<WebcamSessionCoordinator> self(this);
    try {
        // Failures are logged and not rethrown, so that done is completed and no joined caller
        // waits forever.
        co_await runIncomingEnd(sessionId, notify, reason, error, rescan);
    } catch (...) {
        sessionLog().warning(QStringLiteral("Ending the incoming session failed"),
                             errorTypeName(std::current_exception()));
    }
    // The record is cleared before done completes, so a woken caller that ends another session
    // does not join this finished one. done is a local copy and works even if the coordinator is
    // gone.
    if (self)
        self->incomingEnd_.reset();
    done.complete();
}

// The order is wind-down, recording, teardown, final state, final push, lease, then clearing the
// slot. After a suspension the coordinator may be destroyed, so self is tested before members are
// used again.
QCoro::Task<> WebcamSessionCoordinator::runIncomingEnd(QString sessionId, bool notify, QString reason,
                                                       std::optional<QString> error, bool rescan) {
    QPointer<WebcamSessionCoordinator> self(this);
    const std::shared_ptr<IncomingSessionRuntime> runtime = state().incoming->runtime;
    // However the end goes, nothing of the session stays in flight to the controller; the final push has
    // had its time by then.
    const GiveUpControllerRequests giveUp{runtime};

    const WebcamSessionPhase phase = state().incoming->state.phase;
    // A session already winding down or in a final phase skips this. A failed transition is only
    // logged, because the teardown must still run.
    if (phase != WebcamSessionPhase::windingDown && !isFinal(phase)) {
        try {
            windDownIncomingSession();
        } catch (...) {
            sessionLog().warning(QStringLiteral("Winding down the incoming session failed"),
                                 errorTypeName(std::current_exception()));
        }
    }

    // A running recording is finished while the controller can still receive it.
    const WebcamSessionStateDto &current = state().incoming->state;
    if (current.recordingArtifactId && current.recordingState == WebcamRecordingState::recording) {
        // Copied, because current refers into state that may change while the recording is being
        // finished.
        const QString artifactId = *current.recordingArtifactId;
        bool finished = true;
        try {
            co_await finishIncomingRecording(*this, artifactId);
        } catch (...) {
            finished = false;
        }
        // An error the caller gave takes precedence; a failed recording becomes the session's
        // error only if there was none.
        if (!finished && !error)
            error = QStringLiteral("finalization-failed");
        if (!self)
            co_return;
    }

    co_await disposeIncomingRuntime(runtime);
    if (!self)
        co_return;

    // The last argument is true for any error and for reasons such as "startup-timeout", which end
    // in "timeout". The runtime is held here, so its diagnostics are still valid after the
    // teardown.
    diagnosticsStopped(runtime->diagnostics, error.value_or(reason),
                       error ? true : reason.endsWith(QStringLiteral("timeout")));

    const auto &incoming = state().incoming;
    // Another session may have taken the slot during the teardown, and it must not receive this
    // one's final state.
    if (!incoming || incoming->sessionId != sessionId)
        co_return;
    const WebcamSessionPhase target = error ? WebcamSessionPhase::failed : WebcamSessionPhase::ended;
    // A phase that is already final is left alone. Otherwise the revision goes up by one, say from
    // 7 to 8, so that the last state differs from the one before it.
    if (!isFinal(incoming->state.phase)) {
        try {
            checkPhaseTransition(incoming->state.phase, target);
            WebcamSessionStateDto last = incoming->state;
            last.revision += 1;
            last.phase = target;
            last.stableErrorCode = error;
            publishIncomingState(std::move(last), true, false);
        } catch (...) {
            sessionLog().warning(QStringLiteral("Writing the final session state failed"),
                                 errorTypeName(std::current_exception()));
        }
    }
    if (notify) {
        try {
            // The push gets at most 10 seconds, and its failure is ignored, because the local end
            // must not depend on the peer.
            auto pushed = pushIncomingState();
            co_await withTimeLimit(std::move(pushed), finalPushLimit);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    extendCaptureLease(container_, sessionId);
    // Checked again after the push, so only the session being ended is removed from the slot.
    if (state().incoming && state().incoming->sessionId == sessionId) {
        setState(state().copyWith({.clearIncoming = true}));
        updateLiveKeepAwake();
    }
    if (rescan && quickScan_)
        quickScan_();
}

// Tears the runtime down once. Timers and signals go first, then queued data, and the peer
// connection, capture binding and camera registry last. Errors from those last steps are
// swallowed, so each still gets its turn.
QCoro::Task<>
WebcamSessionCoordinator::disposeIncomingRuntime(std::shared_ptr<IncomingSessionRuntime> runtime) {
    if (!runtime)
        co_return;
    // Only the caller that receives a Completer goes on to the teardown; an empty result means the
    // disposal was already claimed.
    const std::optional<Completer<>> claimed = co_await claimDisposal(runtime->disposed, runtime->disposal);
    if (!claimed)
        co_return;
    Completer<> finished = *claimed;

    // Timers and subscriptions are stopped before the awaits below, so they cannot act on a
    // half-dismantled runtime.
    cancelSessionTimer(runtime->recordingTimer);
    cancelSessionTimer(runtime->reconnectTimer);
    cancelSessionTimer(runtime->startupTimer);
    cancelSessionTimer(runtime->statsTimer);
    cancelSessionTimer(runtime->watchdogTimer);
    QObject::disconnect(runtime->captureEventsSubscription);
    runtime->captureEventsSubscription = {};
    for (const QMetaObject::Connection &connection : std::as_const(runtime->peerSubscriptions))
        QObject::disconnect(connection);
    runtime->peerSubscriptions.clear();

    runtime->queuedRemoteCandidates.clear();
    runtime->queuedLocalCandidates.clear();
    runtime->statsMemory.clear();
    runtime->cameraIds.clear();
    runtime->watchdog.resetSamples();
    runtime->sender.reset();

    // The runtime's pointer is emptied before the close suspends, so other code sees no connection
    // instead of one that is closing.
    std::shared_ptr<PeerConnection> connection = std::exchange(runtime->peerConnection, nullptr);
    co_await closePeerConnectionQuietly(std::move(connection));

    std::shared_ptr<CaptureBinding> binding = std::exchange(runtime->binding, nullptr);
    std::shared_ptr<CameraRegistry> registry = std::exchange(runtime->registry, nullptr);
    // The binding is detached before its registry is released, and only if both exist. The
    // registry is released even when there is no binding or the detach fails.
    if (registry && binding) {
        try {
            co_await registry->detachCaptureBinding(binding);
        } catch (...) {
        }
    }
    if (registry) {
        try {
            co_await registry->releaseCameraRegistry();
        } catch (...) {
        }
    }
    // Completed last, so whoever waits for the disposal resumes after the resources have been
    // released.
    finished.complete();
}

// Drops a session without winding it down, finishing its recording or pushing a final state. The
// slot is emptied first, so the session is no longer visible while its runtime is torn down.
QCoro::Task<> WebcamSessionCoordinator::clearIncomingSession(QString sessionId, bool endTransfers) {
    QPointer<WebcamSessionCoordinator> self(this);
    const auto &incoming = state().incoming;
    if (incoming && incoming->sessionId == sessionId) {
        // Taken before setState, which may invalidate the incoming reference. It also keeps the
        // runtime alive through the disposal.
        const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
        setState(state().copyWith({.clearIncoming = true}));
        updateLiveKeepAwake();
        runtime->controllerRequests.cancelAll();
        co_await disposeIncomingRuntime(runtime);
        diagnosticsStopped(runtime->diagnostics, QStringLiteral("session-cleared"), false);
        if (!self)
            co_return;
    }
    // Runs even when the slot holds no session with this id, since transfers may remain after the
    // session itself is gone.
    if (endTransfers)
        co_await endCaptureTransfers(container_, sessionId);
}
