// The capture side's encoder watchdog and statistics loop: when the preview really flows, and one
// recovery for an encoder that stalls while the camera goes on.
#include "webcam/session/webcam_session_coordinator.h"

#include "core/logging.h"
#include "core/task_util.h"
#include "webcam/media/codec_negotiation.h"
#include "webcam/media/rtc_statistics.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/session/session_diagnostics_calls.h"
#include "webcam/session/session_phase_rules.h"

#include <QPointer>

namespace {

Logger sessionLog() {
    return Logger(QStringLiteral("WebcamSession"));
}

} // namespace

// Starts the repeating health check for one runtime. Each tick launches checkEncoderHealth as a
// detached task, so the timer never waits for statistics; checks that would overlap are dropped
// there.
void WebcamSessionCoordinator::startEncoderWatchdog(const QString &sessionId,
                                                    const std::shared_ptr<IncomingSessionRuntime> &runtime) {
    // A repeated call replaces the earlier timer, so one runtime doesn't end up with two watchdogs
    // ticking.
    cancelSessionTimer(runtime->watchdogTimer);
    // The runtime stores the timer and the timer stores this lambda, so capturing the shared
    // pointer would form a cycle that keeps the runtime alive.
    std::weak_ptr<IncomingSessionRuntime> weak = runtime;
    runtime->watchdogTimer = makeSessionTimer(encoderWatchdogPeriod, true, [this, sessionId, weak] {
        if (auto alive = weak.lock(); alive && !alive->disposed)
            detachTask(checkEncoderHealth(sessionId, alive), sessionLog(),
                       QStringLiteral("Encoder watchdog"));
    });
}

// Both arguments are taken by value because the coroutine suspends and outlives the timer callback
// that started it; the copy of runtime also keeps it valid up to the last line.
QCoro::Task<> WebcamSessionCoordinator::checkEncoderHealth(QString sessionId,
                                                           std::shared_ptr<IncomingSessionRuntime> runtime) {
    // A tick that arrives while the previous check still awaits its counters is dropped, not
    // queued, so two checks never feed the same watchdog state at once.
    if (runtime->disposed || runtime->healthBusy)
        co_return;
    // The id alone isn't enough: the runtime must also be the one this timer was started for.
    const IncomingWebcamSession *session = liveIncoming(sessionId);
    if (!session || session->runtime != runtime)
        co_return;
    if (!runtime->peerConnection || !runtime->registry || !runtime->binding)
        co_return;
    // Without a connected peer no counters are read; the watchdog state is told about the gap
    // instead. The busy flag isn't set yet, so returning here is fine.
    if (runtime->peerConnection->connectionState() != PeerConnectionState::connected) {
        encoderTickDisconnected(runtime->watchdog);
        co_return;
    }
    // From here on the code must run through to the reset at the end. A co_return in between would
    // leave the flag set and turn every later tick into a no-op.
    runtime->healthBusy = true;
    // The coordinator may be destroyed during the awaits below. The guarded pointer then reads
    // null, and members must not be used before it has been tested.
    QPointer<WebcamSessionCoordinator> self(this);
    try {
        // Local copies keep these objects alive across the awaits and tie the sample, the logged
        // size and the recovery to one binding, even if the runtime's fields change meanwhile.
        const std::shared_ptr<PeerConnection> connection = runtime->peerConnection;
        const std::shared_ptr<CameraRegistry> registry = runtime->registry;
        const std::shared_ptr<CaptureBinding> binding = runtime->binding;
        const QList<RtcStatsReport> reports = co_await connection->getStats();
        const QVariantMap counters = co_await registry->readCaptureCounters(binding);
        // Everything checked before the awaits is checked again, because the session may have
        // ended or received another runtime while the coroutine was suspended.
        const IncomingWebcamSession *still = self ? self->liveIncoming(sessionId) : nullptr;
        if (!runtime->disposed && still && still->runtime == runtime) {
            // When the reports yield no encoder progress, both encoder counts enter the sample as
            // 0, while the camera count is still taken from the registry's counters.
            const std::optional<EncoderProgress> tx = readEncoderProgress(reports);
            EncoderSample sample;
            sample.cameraFrames = readStatCount(counters.value(QStringLiteral("framesReceived")));
            sample.framesEncoded = tx ? tx->framesEncoded : 0;
            sample.packetsSent = tx ? tx->packetsSent : 0;
            // The decision is computed from the runtime's persistent watchdog state plus this
            // sample. The first three results are handled independently, so one tick can act on
            // several; the recovery is one choice out of a set.
            const EncoderHealthDecision decision = evaluateEncoderHealth(
                runtime->watchdog, sample, runtime->diagnostics != nullptr,
                diagnosticsHasStarted(runtime->diagnostics), runtime->sender != nullptr);
            // The size comes from the binding, not from the statistics: a width of 1280 and a
            // height of 720 are recorded as "1280x720".
            if (decision.recordPreviewStarted)
                diagnosticsPreviewStarted(
                    runtime->diagnostics,
                    {{QStringLiteral("basis"), QStringLiteral("outbound-rtp")},
                     {QStringLiteral("size"), QString::number(binding->previewWidth) + QLatin1Char('x') +
                                                  QString::number(binding->previewHeight)}});
            // May be called on later ticks too, since markPreviewFlowing ignores phases other than
            // negotiating and reconnecting.
            if (decision.previewFlowing)
                markPreviewFlowing(sessionId);
            if (decision.stalled)
                diagnosticsInterrupted(runtime->diagnostics, QStringLiteral("encoder-stalled"));
            if (decision.recovery == EncoderRecovery::reapplySenderParameters && runtime->sender) {
                sessionLog().warning(
                    QStringLiteral("[WebRTC][capture] Preview encoder stalled while camera frames "
                                   "continued; reapplying the negotiated sender profile once"));
                // Applies the profile, frame rate and size already held by the binding, so this
                // recovery negotiates nothing new.
                applySenderParameters(*runtime->sender, binding->profile, binding->previewFps,
                                      binding->previewWidth, binding->previewHeight);
            } else if (decision.recovery == EncoderRecovery::endSession) {
                sessionLog().warning(
                    QStringLiteral("[WebRTC][capture] Preview encoder did not recover; ending session"));
                // Detached instead of awaited, so this check can finish and clear its busy flag
                // without waiting for the session to end.
                detachTask(endIncomingSession(true, QStringLiteral("session-ended"),
                                              QStringLiteral("preview-negotiation-failed")),
                           sessionLog(), QStringLiteral("Ending a session whose encoder stalled"));
            }
        }
    } catch (...) {
        // Errors after disposal are expected noise and stay unlogged. If a counter read throws,
        // the watchdog gets no sample for this tick and the next tick tries again.
        if (!runtime->disposed)
            sessionLog().warning(QStringLiteral("[WebRTC][capture] Preview health check failed (") +
                                 errorTypeName(std::current_exception()) + QLatin1Char(')'));
    }
    // Also reached when the coordinator is gone, so it touches the runtime alone and no member.
    runtime->healthBusy = false;
}

void WebcamSessionCoordinator::markPreviewFlowing(const QString &sessionId) {
    const IncomingWebcamSession *session = liveIncoming(sessionId);
    if (!session)
        return;
    const WebcamSessionPhase phase = session->state.phase;
    if (phase != WebcamSessionPhase::negotiating && phase != WebcamSessionPhase::reconnecting)
        return;
    const std::shared_ptr<IncomingSessionRuntime> runtime = session->runtime;
    // The encoder's packets leave whether or not anyone receives them, and the connection may have been
    // lost while the counters were read: without a connected peer the preview is not back, and cancelling
    // the reconnect timer here would keep a dead session until the transport itself fails.
    if (!runtime->peerConnection ||
        runtime->peerConnection->connectionState() != PeerConnectionState::connected)
        return;
    cancelSessionTimer(runtime->startupTimer);
    // The preview flows again: a later disconnect must get its own full reconnect window.
    cancelSessionTimer(runtime->reconnectTimer);
    // The transition is checked before anything is written, using the phase read at the top.
    checkPhaseTransition(phase, WebcamSessionPhase::previewing);
    updateIncomingState([](WebcamSessionStateDto s) {
        s.phase = WebcamSessionPhase::previewing;
        return s;
    });
    // The incoming session is read again after the phase update, so the copy carries the
    // previewing phase; copying from the pointer fetched at the top could bring the old one back.
    storeIncomingSession(state().incoming->copyWith({.clearInterruptedAt = true}));
}

void WebcamSessionCoordinator::startTxStatsLogging(const QString &sessionId,
                                                   const std::shared_ptr<IncomingSessionRuntime> &runtime) {
    // With profiling off no timer is created, so the statistics cost nothing in normal use.
    if (!captureProfilingOn())
        return;
    cancelSessionTimer(runtime->statsTimer);
    std::weak_ptr<IncomingSessionRuntime> weak = runtime;
    auto tick = [this, sessionId, weak] {
        if (auto alive = weak.lock(); alive && !alive->disposed)
            detachTask(logTxStats(sessionId, alive), sessionLog(), QStringLiteral("Preview statistics"));
    };
    // The first collection starts at once; the timer delivers its first one after a full
    // statsPeriod.
    tick();
    runtime->statsTimer = makeSessionTimer(statsPeriod, true, tick);
}

QCoro::Task<> WebcamSessionCoordinator::logTxStats(QString sessionId,
                                                   std::shared_ptr<IncomingSessionRuntime> runtime) {
    // This flag is separate from healthBusy, so a slow statistics read doesn't make the watchdog
    // skip its ticks, or the reverse.
    if (runtime->disposed || runtime->statsBusy)
        co_return;
    const IncomingWebcamSession *session = liveIncoming(sessionId);
    if (!session || session->runtime != runtime || !runtime->peerConnection || !runtime->registry ||
        !runtime->binding)
        co_return;
    runtime->statsBusy = true;
    QPointer<WebcamSessionCoordinator> self(this);
    try {
        const std::shared_ptr<PeerConnection> connection = runtime->peerConnection;
        const QList<RtcStatsReport> reports = co_await connection->getStats();
        const QVariantMap counters = co_await runtime->registry->readCaptureCounters(runtime->binding);
        const IncomingWebcamSession *still = self ? self->liveIncoming(sessionId) : nullptr;
        if (!runtime->disposed && still && still->runtime == runtime) {
            // The digest is computed even without diagnostics, so statsMemory, which is carried
            // from call to call, sees each successful collection.
            const StatsDigest digest = summarizeRtcStats(reports, true, runtime->statsMemory);
            if (runtime->diagnostics) {
                QVariantMap fields = digest.summary;
                // An absent frame counter is printed as "missing" to set it apart from a real
                // count of 0. Absent dimensions do fall back to 0, giving "archiveSize=0x0".
                const QVariant frames = counters.value(QStringLiteral("framesReceived"));
                fields.insert(QStringLiteral("details"),
                              QStringLiteral("requestedCodec=") +
                                  codecDisplayName(runtime->previewRequest.codec) +
                                  QStringLiteral(", connection=") + stateName(connection->connectionState()) +
                                  QStringLiteral(", ice=") + stateName(connection->iceConnectionState()) +
                                  QStringLiteral(", archiveFrames=") +
                                  (frames.isValid() ? frames.toString() : QStringLiteral("missing")) +
                                  QStringLiteral(", archiveSize=") +
                                  counters.value(QStringLiteral("width"), 0).toString() + QLatin1Char('x') +
                                  counters.value(QStringLiteral("height"), 0).toString() +
                                  QStringLiteral(", ") + digest.details);
                diagnosticsProfile(runtime->diagnostics, fields);
            }
        }
    } catch (...) {
        if (!runtime->disposed)
            sessionLog().warning(QStringLiteral("[WebRTC][capture][tx] Stats collection failed (") +
                                 errorTypeName(std::current_exception()) + QLatin1Char(')'));
    }
    // Runs after success and failure alike, because the catch-all above lets no exception past;
    // otherwise one failed read would stop the statistics for good.
    runtime->statsBusy = false;
}
