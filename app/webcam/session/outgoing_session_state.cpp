// Keeping an outgoing session in step: state polls, applied states and their records, receive statistics,
// connection loss and the reconnect limit.
#include "webcam/session/outgoing_sessions.h"

#include "core/app_container.h"
#include "core/frame_stats.h"
#include "core/model/record_entry.h"
#include "core/task_util.h"
#include "records/records_notifier.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/rtc_statistics.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/session/outgoing_session_support.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

namespace {

// Two repeating timers read the capture device's state and the receive statistics; an accepted
// state is published to the session slot and then mirrored into the local records. Each publish
// stores a new session copy, while the timers, handled artifact ids and frame counts live in one
// runtime that the copies share. A failed poll and a lost peer connection take the same
// interruption path, which marks a live session as reconnecting and arms a single end timer. An
// accepted state or a connected peer connection drops that timer again. Timer and connection
// handlers compare their session id with the slot, so late callbacks of an earlier session change
// nothing.
bool isDone(WebcamSessionPhase phase) {
    return phase == WebcamSessionPhase::windingDown || phase == WebcamSessionPhase::ended ||
           phase == WebcamSessionPhase::failed;
}

} // namespace

using namespace outgoing_session;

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

// The id is taken by value because the coroutine can outlive the timer callback that started it.
// The in-flight flag makes a tick that arrives while a reply is outstanding return, so polls are
// skipped rather than queued.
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
        // A reply that cannot be decoded or parsed throws here and counts as an interruption, like
        // a failed or timed-out request. A state refused as old only returns false and is no
        // failure.
        if (self)
            applyRemoteSessionState(parseSessionState(decodeProtocolJson(reply.body)));
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    statePollInFlight_ = false;
    // The interruption is reported after the flag is cleared, so the next tick can poll again and
    // notice a device that has recovered.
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
    // The callback is stored with the timer, and the timer belongs to the runtime. A shared
    // pointer captured here would form a cycle and keep the runtime alive for as long as the timer
    // exists.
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
    // statsBusy makes a tick return while an earlier getStats is outstanding. The flag lives in
    // the runtime, so a session with its own runtime is not held up by a read that belongs to
    // another one.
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
                // The count is compared with that of the previous run. With a base of 120, a
                // reading of 150 means frames are being decoded, while 120 again means they are
                // not. Without a base, as on the first run after an interruption reset it, the
                // reading is only stored.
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

// Both diagnostics and peerConnection are dereferenced without a test, so the caller must have
// checked them, as collectRxStats does.
void OutgoingSessions::emitRxProfile(OutgoingSessionRuntime &runtime, const QList<RtcStatsReport> &reports) {
    const qint64 now = runtime.traceTime.elapsed();
    // With the last event at 10000 ms, runs at 12000 and 14000 ms return here and the one at 16000
    // ms emits, because 6000 is not below 5000.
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

// ---- States -----------------------------------------------------------------------------------------------

bool OutgoingSessions::applyRemoteSessionState(const WebcamSessionStateDto &state) {
    const auto &current = slot_.outgoingSession();
    if (!current || state.sessionId != current->sessionId)
        return false;
    // With 7 as the last applied revision, 6 is refused and 8 is accepted. States come from polls
    // and from pushes, so an older one can arrive late and must not undo a newer one.
    if (state.revision < current->lastRevision)
        return false;
    // Revision 7 again is accepted only if it carries an elapsed recording time that differs from
    // the stored one, so the recording time can advance without a new revision.
    if (state.revision == current->lastRevision &&
        !(state.recordingElapsedMs && state.recordingElapsedMs != current->remoteState.recordingElapsedMs))
        return false;
    const OutgoingWebcamSession session = *current;
    OutgoingSessionRuntime &runtime = *session.runtime;
    // An accepted state proves contact with the device, so the pending end of the session is
    // called off. A refused state has already returned and leaves the timer running.
    dropTimer(runtime.reconnectTimer);
    for (const SessionArtifactDto &artifact : state.artifacts)
        if (artifact.status == WebcamArtifactStatus::canceled)
            runtime.handledArtifactIds.insert(artifact.artifactId);
    // The order is kept: earlier pending ids that are not handled come first, then new ids from
    // the state. With a and b pending, a handled and the state listing a, b and c, the result is
    // b, c.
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
    // This comes after the publish because outgoingCameraNameFor looks the artifact up in the
    // published remote state. The task keeps its own copy of the state.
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

// Moves the local record forward step by step to match the artifact instead of setting the last
// status directly. A requested photo whose artifact is already transferring passes through
// capturing, finalizing, awaitingTransfer and transferring in one call. An artifact without a
// record is ignored.
QCoro::Task<> OutgoingSessions::syncRecordFromArtifact(SessionArtifactDto artifact) {
    RecordsNotifier &records = container_.get<RecordsNotifier>();
    // Returns a copy, since the notifier's list can change during an await. The record is
    // therefore looked up again before the next step, and may by then be gone.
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
    // Failure is handled before the final-status test below, so failIncomingArtifact is called
    // even for a record that is already final. An artifact without an error code is reported as
    // artifact-not-ready.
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
    // Each of these flags also covers the later stages, so the record still gets its next step
    // when intermediate states were missed. A complete artifact brings the record only as far as
    // awaitingTransfer here; this function does not set the complete status.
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
    // The id is stored even when nothing needs publishing, so a later state that still lists the
    // artifact cannot put it back into the pending list.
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
    // The phase returns to previewing only if the last applied remote state says so. Otherwise
    // just the connected flag changes, and the phase waits for a state from the device.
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
    // Polls that fail one after another lead here repeatedly, and only the first may reset the
    // count; otherwise the base would be lost each time and resumed decoding could go unnoticed.
    // The test stands before recordPreviewInterruption so that it sees the situation before this
    // interruption.
    if (!runtime.diagnostics || !runtime.diagnostics->interrupted)
        runtime.lastFramesDecoded.reset(); // the next statistics run takes a new base
    if (runtime.diagnostics)
        recordPreviewInterruption(*runtime.diagnostics, QStringLiteral("connection-interrupted"));
    slot_.publishOutgoing(session.copyWith({.phase = WebcamSessionPhase::reconnecting, .connected = false}));
    armReconnectTimer(sessionId, runtime);
}

void OutgoingSessions::armReconnectTimer(const QString &sessionId, OutgoingSessionRuntime &runtime) {
    // A running timer is kept, so the limit counts from the first loss of contact. With the
    // default of 30000 ms, interruptions at 0 s and 2 s still end the session at 30 s, not at 32
    // s.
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
