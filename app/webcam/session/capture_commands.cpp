/*
 * Runs the commands a controller sends to an incoming webcam session: photos, recordings, camera
 * switches, preview changes and the end. runQueuedCommand turns the outcome of applyCaptureCommand
 * into a reply; the latter checks session, pairing, permissions, revision and phase, then calls
 * the handler for the command. Handlers keep the session id and the shared runtime over a
 * co_await, as the session may end meanwhile, and check them again before they change the state. A
 * finished capture goes to the transfer service, whose reports come back into the session's
 * artifact list through mirrorTransferStatus.
 */
#include "webcam/session/capture_commands.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/persistence_service.h"
#include "core/task_util.h"
#include "net/favorite_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "records/artifact_transfer_service.h"
#include "webcam/media/camera_registry.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/codec_negotiation.h"
#include "webcam/media/preview_watchdog.h"
#include "webcam/protocol/camera_error_code.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/activity_trace.h"
#include "webcam/session/incoming_session_runtime.h"
#include "webcam/session/session_phase_rules.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

// Shortest gap between two accepted photos. After one at 10.0 s, a request at 10.9 s gets 429 and
// one at 11.0 s passes, because only a difference below the interval is refused.
constexpr int64_t photoIntervalUs = 1'000'000;
// Shortest gap between two camera switches. The time is noted before the old camera is released,
// so a switch that fails uses up the interval too.
constexpr int64_t cameraSwitchIntervalUs = 5'000'000;
// checkArtifactLimits compares this with the entries that are awaitingTransfer or transferring; a
// capture still in progress is not counted.
constexpr int maxAwaitingTransfer = 8;
// Each tick publishes the elapsed time and tests the duration limit, so a recording can run past
// its limit by about one period before it is stopped.
constexpr std::chrono::milliseconds recordingTickPeriod{1000};

// Holds the replacement clock for the whole process. It is a function-local static, created on
// first use; while it is empty, captureCommandNow reads the system time.
std::function<UtcTime()> &clockSlot() {
    static std::function<UtcTime()> clock;
    return clock;
}

Logger sessionLog() {
    return Logger(QStringLiteral("WebcamSession"));
}

// The code is the stable text that errorBody puts into the reply's "code" field; being read as
// Latin-1, it should stay plain ASCII.
WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

// The incoming session when the slot still holds this one.
const IncomingWebcamSession *currentSession(const WebcamSessionCoordinator &coordinator,
                                            const QString &sessionId) {
    // The result points into the coordinator's slot. Use it at once and look it up again after a
    // co_await, when the slot may be empty or hold another session.
    const auto &incoming = coordinator.incoming();
    return incoming && incoming->sessionId == sessionId ? &*incoming : nullptr;
}

// For callers that cannot go on without the session: its absence becomes a 404. The reference is
// as short-lived as the pointer from currentSession.
const IncomingWebcamSession &requireSession(const WebcamSessionCoordinator &coordinator,
                                            const QString &sessionId) {
    const IncomingWebcamSession *session = currentSession(coordinator, sessionId);
    if (!session)
        throw protocolError(404, "session-not-found");
    return *session;
}

// Commands and ends are not serialised: after each await a command checks that the end (or the
// coordinator's destruction, which disposes the runtime too) has not taken its session meanwhile.
void requireLive(const IncomingSessionRuntime &runtime) {
    // The flag sits in the runtime, which commands hold by shared_ptr, so it can be read when the
    // session has already left the slot. Call this after a co_await, before anything else of the
    // session is used.
    if (runtime.disposed)
        throw protocolError(404, "session-not-found");
}

// A copy of the incoming session: it stays valid across the awaits of a command.
IncomingWebcamSession incomingOrThrow(const WebcamSessionCoordinator &coordinator) {
    // Only the values are frozen by the copy. Its runtime pointer still leads to the shared
    // object, while its state grows stale with the first update made through the coordinator.
    const auto &incoming = coordinator.incoming();
    if (!incoming)
        throw protocolError(404, "session-not-found");
    return *incoming;
}

// Changes the session's state only while the slot still holds it; false when it is gone.
bool updateStateOf(WebcamSessionCoordinator &coordinator, const QString &sessionId,
                   const std::function<WebcamSessionStateDto(WebcamSessionStateDto)> &change) {
    // The id is compared, not just the presence of a session: another session may have taken the
    // slot during an await, and its state must not be altered by a command of the old one.
    if (!currentSession(coordinator, sessionId))
        return false;
    coordinator.updateIncomingState(change);
    return true;
}

// The same guard for a single artifact. True says that the session was still current; it does not
// say that an entry with this id was found.
bool updateArtifactOf(WebcamSessionCoordinator &coordinator, const QString &sessionId,
                      const QString &artifactId,
                      const std::function<SessionArtifactDto(SessionArtifactDto)> &change) {
    if (!currentSession(coordinator, sessionId))
        return false;
    coordinator.updateIncomingArtifact(artifactId, change);
    return true;
}

// Returns a copy of the first match. One match is enough, since checkArtifactLimits refuses an id
// that is already in the list.
std::optional<SessionArtifactDto> artifactOf(const WebcamSessionStateDto &state, const QString &artifactId) {
    for (const SessionArtifactDto &artifact : state.artifacts)
        if (artifact.artifactId == artifactId)
            return artifact;
    return std::nullopt;
}

// Covers photos and recordings that are being finalized. An entry with the status recording does
// not count, which is why callers test recordingState as well.
bool artifactBeingCaptured(const WebcamSessionStateDto &state) {
    for (const SessionArtifactDto &artifact : state.artifacts)
        if (artifact.status == WebcamArtifactStatus::capturing ||
            artifact.status == WebcamArtifactStatus::finalizing)
            return true;
    return false;
}

// Resets the four recording fields together, so that an idle state carries no id, start time or
// elapsed time of an earlier recording. The artifact entries stay as they are.
WebcamSessionStateDto withoutRecording(WebcamSessionStateDto state) {
    state.recordingState = WebcamRecordingState::idle;
    state.recordingArtifactId.reset();
    state.recordingStartedAt.reset();
    state.recordingElapsedMs.reset();
    return state;
}

// The entry as it is shown before the camera has delivered anything: there is no file to send,
// hence an idle transfer and no retry. Size and dimensions follow in readyEntry.
SessionArtifactDto requestedEntry(const QString &artifactId, RecordKind kind, CaptureQuality quality,
                                  WebcamArtifactStatus status, UtcTime capturedAt) {
    SessionArtifactDto entry;
    entry.artifactId = artifactId;
    entry.kind = kind;
    entry.quality = quality;
    entry.status = status;
    entry.capturedAt = capturedAt;
    entry.posterAvailable = false;
    entry.transferPhase = WebcamTransferPhase::idle;
    entry.retryAvailable = false;
    return entry;
}

// Adds what the finished capture has measured and keeps the rest of the entry. Status and phase
// are the pair that mirrorTransferStatus derives from awaitingTransfer, which lets it recognise a
// first report that brings nothing new. Duration and poster are set by finishIncomingRecording, as
// photos go without them.
SessionArtifactDto readyEntry(SessionArtifactDto entry, const CaptureResult &result) {
    entry.status = WebcamArtifactStatus::awaitingTransfer;
    entry.width = result.width;
    entry.height = result.height;
    entry.sizeBytes = result.sizeBytes;
    entry.transferPhase = WebcamTransferPhase::queued;
    entry.retryAvailable = true;
    return entry;
}

// Unless clearRetry is set, retryAvailable keeps its value: false for an entry that never got past
// requestedEntry, true for one that readyEntry has already offered for sending.
SessionArtifactDto failedEntry(SessionArtifactDto entry, const QString &code, bool clearRetry = false) {
    entry.status = WebcamArtifactStatus::failed;
    entry.transferPhase = WebcamTransferPhase::failed;
    if (clearRetry)
        entry.retryAvailable = false;
    entry.stableErrorCode = code;
    return entry;
}

// Native capture writes where it was asked to, inside "capture-temp"; anything else is refused.
bool insideDirectory(const QString &path, const QString &directory) {
    // Empty input is refused first, because QDir takes an empty path for the current directory.
    if (path.isEmpty() || directory.isEmpty())
        return false;
    // Canonical paths have symbolic links and ".." resolved, so a link inside the directory that
    // leads elsewhere does not pass. They are empty for a path that does not exist, so a missing
    // file is refused as well.
    const QString root = QDir(directory).canonicalPath();
    const QString file = QFileInfo(path).canonicalFilePath();
    // The slash ends the directory name: with the root "/data/capture-temp", the file
    // "/data/capture-temp/a.jpg" matches and "/data/capture-temp2/a.jpg" does not.
    return !root.isEmpty() && !file.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

// A poster has to lie in the directory just like the capture itself. The StateError is caught by
// the capture handlers, which then report the capture as failed with their own code.
void requireInsideCaptureTemp(WebcamSessionCoordinator &coordinator, const CaptureResult &result) {
    const QString directory = coordinator.container().persistence().captureTempDirectory();
    if (!insideDirectory(result.path, directory) ||
        (result.poster && !insideDirectory(result.poster->path, directory)))
        throw StateError(QStringLiteral("The capture was written outside the capture directory"));
}

// What the hand-over to the transfer needs of a session, kept so that it still works after the end.
struct SessionSnapshot {
    QString sessionId;
    QString pairId;
    Device controller;
    QString cameraName;

    // The camera name is the one selected when the command copied the session, whatever is
    // selected by the time the transfer uses it.
    static SessionSnapshot of(const IncomingWebcamSession &session) {
        return {session.sessionId, session.pairId, session.controller, session.state.selectedCameraName};
    }
};

// Stages the capture for sending. Its failure leaves the entry failed with "artifact-not-ready" while
// the session lasts; after the end it is logged, as nobody else would learn of it.
QCoro::Task<> startArtifactTransfer(WebcamSessionCoordinator &coordinator, SessionSnapshot session,
                                    QString artifactId, UtcTime capturedAt, RecordKind kind,
                                    CaptureResult result, CaptureQuality quality) {
    // Turns null when the coordinator is destroyed, both for the code after the await and for
    // reports that arrive later.
    QPointer<WebcamSessionCoordinator> self(&coordinator);
    const QString sessionId = session.sessionId;
    // Captures the ids and the guarded pointer by value, so it remains usable if it is called
    // after this coroutine has returned.
    ArtifactStatusCallback onStatus = [self, sessionId, artifactId](ArtifactTransferStatus status,
                                                                    double progress, bool retryAvailable,
                                                                    const std::optional<QString> &errorCode) {
        if (self)
            mirrorTransferStatus(*self, sessionId, artifactId, status, progress, retryAvailable, errorCode);
    };
    // The error is not passed on to the caller: the capture itself has succeeded, so the command
    // still succeeds, and the failed entry tells of the hand-over.
    std::exception_ptr failure;
    try {
        co_await coordinator.container().get<ArtifactTransferService>().stageCapturedArtifact(
            artifactId, session.pairId, capturedAt, session.controller, kind, result, onStatus, quality,
            sessionId, session.cameraName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    // The last argument withdraws the retry that readyEntry had offered.
    const bool marked = updateArtifactOf(*self, sessionId, artifactId, [](SessionArtifactDto entry) {
        return failedEntry(entry, QStringLiteral("artifact-not-ready"), true);
    });
    if (!marked)
        sessionLog().warning(
            QStringLiteral("A capture of an ended session could not be handed to the transfer"),
            errorText(failure));
}

// An unknown id gives a null QString, which selectIncomingCamera tests with isNull and answers
// with camera-unavailable.
QString cameraEntryName(const QList<CameraDto> &cameras, const QString &cameraId) {
    for (const CameraDto &camera : cameras)
        if (camera.id == cameraId)
            return camera.name;
    return {};
}

// A recording that did not start or could not be finished: the trace, the entry and the recording state
// say so; returns the error for the caller.
WebcamProtocolError failRecording(WebcamSessionCoordinator &coordinator, ActivityTrace &trace,
                                  const QString &sessionId, const QString &artifactId, const QString &code,
                                  bool transferFailed) {
    // The trace gets its final event even if the session is gone; the state change after it is
    // then skipped by updateStateOf.
    finishTrace(trace, QStringLiteral("failed"), {{QStringLiteral("reason"), code}});
    updateStateOf(coordinator, sessionId, [&](WebcamSessionStateDto state) {
        for (SessionArtifactDto &entry : state.artifacts) {
            if (entry.artifactId != artifactId)
                continue;
            // A failed stop marks the transfer as failed too, since a file was due to be sent.
            // After a failed start the transfer phase stays idle, as there was never anything to
            // send.
            if (transferFailed) {
                entry = failedEntry(entry, code);
            } else {
                entry.status = WebcamArtifactStatus::failed;
                entry.stableErrorCode = code;
            }
        }
        return withoutRecording(state);
    });
    return WebcamProtocolError(422, code);
}

// The "Recording" trace of one start or stop.
std::shared_ptr<ActivityTrace> startRecordingTrace(WebcamSessionCoordinator &coordinator,
                                                   const IncomingWebcamSession &session,
                                                   const QString &artifactId,
                                                   const std::optional<CaptureQuality> &quality) {
    TraceFields fields{{QStringLiteral("session"), session.sessionId},
                       {QStringLiteral("artifact"), artifactId},
                       {QStringLiteral("role"), QStringLiteral("capture")},
                       {QStringLiteral("device"), session.controller.alias}};
    // A start passes the quality it was asked for; a stop passes none, and its trace goes without
    // the field.
    if (quality)
        fields.set(QStringLiteral("quality"), enumName(*quality));
    return startActivityTrace(&coordinator.container().get<NetworkLogNotifier>(), QStringLiteral("Recording"),
                              fields);
}

// For the stop that the tick starts at the duration limit, where no caller waits for an error. The
// strings are taken by value because the coroutine can run on after the tick has returned.
QCoro::Task<> finishRecordingQuietly(WebcamSessionCoordinator &coordinator, QString artifactId,
                                     QString reason) {
    try {
        co_await finishIncomingRecording(coordinator, artifactId, reason);
    } catch (...) {
        // The entry is failed and the recording idle: the controller learns it from the state.
    }
}

// The state goes with the code while the session stands; a coordinator that is gone has none to give.
Json errorBody(const WebcamSessionCoordinator *coordinator, const QString &sessionId, const QString &code,
               bool refreshElapsed) {
    // While the session stands, the body carries its revision and state next to the code, so a
    // controller refused with stale-revision gets the current revision along with the refusal.
    // Once the session has left the slot, only the code remains.
    Json body = Json::object();
    body["code"] = code.toStdString();
    if (const IncomingWebcamSession *session =
            coordinator ? currentSession(*coordinator, sessionId) : nullptr) {
        body["revision"] = session->state.revision;
        body["state"] = encodeSessionState(
            refreshElapsed ? withRecordingElapsed(session->state, captureCommandNow()) : session->state);
    }
    return body;
}

} // namespace

// Applies to every session in the process. An empty function brings the system time back.
void setCaptureCommandClock(std::function<UtcTime()> clock) {
    clockSlot() = std::move(clock);
}

// The one time source here for rate limits, capture times and the elapsed time of a recording, so
// replacing the clock moves them all together.
UtcTime captureCommandNow() {
    return clockSlot() ? clockSlot()() : UtcTime::now();
}

// Turns each outcome into a reply instead of letting an exception out. A protocol error keeps its
// status and code; anything else is logged in detail, while the controller sees just 422 with
// invalid-session-state. Errors are cached like successes as long as the session is still the
// current one.
QCoro::Task<CommandReply> runQueuedCommand(WebcamSessionCoordinator &coordinator, QString sessionId,
                                           CommandRequestDto command) {
    QPointer<WebcamSessionCoordinator> self(&coordinator);
    CommandReply reply;
    try {
        reply = co_await applyCaptureCommand(coordinator, sessionId, command);
    } catch (const WebcamProtocolError &error) {
        reply = CommandReply{error.httpStatus(), errorBody(self, sessionId, error.code(), true)};
    } catch (...) {
        sessionLog().warning(QStringLiteral("Command ") + enumName(command.command) +
                                 QStringLiteral(" failed"),
                             errorText(std::current_exception()));
        reply = CommandReply{422, errorBody(self, sessionId, QStringLiteral("invalid-session-state"), false)};
    }
    // The cache belongs to this session; a session that took the slot meanwhile is not touched.
    if (self && currentSession(coordinator, sessionId))
        cacheCommandReply(coordinator, command, reply);
    co_return reply;
}

// The order of the checks decides which code a controller gets: a missing session comes before a
// missing pairing, then a stale revision, then a phase that does not allow the command, and last
// the handler's own checks.
QCoro::Task<CommandReply> applyCaptureCommand(WebcamSessionCoordinator &coordinator, QString sessionId,
                                              CommandRequestDto command) {
    const IncomingWebcamSession &session = requireSession(coordinator, sessionId);
    const std::optional<FavoriteDevice> paired =
        coordinator.container().get<FavoriteDevicesNotifier>().findById(session.pairedDeviceId);
    if (!paired || !paired->pairId)
        throw protocolError(401, "unpaired-devices");
    // Taken before the first await: the session reference above leads into the slot and must not
    // be used after it, while the runtime lives on through this pointer.
    const std::shared_ptr<IncomingSessionRuntime> runtime = session.runtime;
    // Has to come before the state is read, because it may change the state, or end the session
    // when viewing is no longer permitted.
    co_await syncIncomingPermissions(coordinator, *paired);
    requireLive(*runtime);
    const WebcamSessionStateDto state = requireSession(coordinator, sessionId).state;
    // The controller decided on the state it last saw. If that was revision 6 and the session is
    // now at 7, the command is refused rather than applied to a state the controller does not
    // know.
    if (command.expectedRevision != state.revision)
        throw protocolError(409, "stale-revision");
    // An end is accepted in every phase, so a session can also be ended before its preview runs.
    // Its revision must match like that of the other commands.
    if (command.command != WebcamCommandName::end && state.phase != WebcamSessionPhase::previewing)
        throw protocolError(409, "session-not-ready");

    // Unwraps the optional fields of a request, whatever their type. A missing one gives 400
    // before the handler has started.
    auto required = [](const auto &field) {
        if (!field)
            throw protocolError(400, "invalid-command");
        return *field;
    };
    switch (command.command) {
    case WebcamCommandName::takePhoto: {
        const auto artifactId = required(command.artifactId);
        const auto quality = required(command.quality);
        co_await takeIncomingPhoto(coordinator, artifactId, quality, *paired);
        break;
    }
    case WebcamCommandName::startVideo: {
        const auto artifactId = required(command.artifactId);
        const auto quality = required(command.quality);
        co_await startIncomingRecording(coordinator, artifactId, quality, *paired);
        break;
    }
    case WebcamCommandName::stopVideo: {
        const auto artifactId = required(command.artifactId);
        // A stop asked for by the controller passes no reason. The stop at the duration limit
        // does, and it ends up as the entry's stableErrorCode.
        co_await finishIncomingRecording(coordinator, artifactId);
        break;
    }
    case WebcamCommandName::selectCamera: {
        const auto cameraId = required(command.cameraId);
        co_await selectIncomingCamera(coordinator, cameraId, *paired);
        break;
    }
    case WebcamCommandName::setPreview: {
        const auto preview = required(command.preview);
        co_await applyPreviewRequest(coordinator, preview);
        break;
    }
    case WebcamCommandName::end:
        // The session itself is ended further down by a timer, since the reply still has to read
        // the state from the slot.
        coordinator.windDownIncomingSession();
        break;
    }

    const IncomingWebcamSession &after = requireSession(coordinator, sessionId);
    if (command.command == WebcamCommandName::end) {
        // The reply goes out first; the end follows in a later turn of the event loop.
        QPointer<WebcamSessionCoordinator> self(&coordinator);
        // The coordinator is the timer's context object, so the call is dropped if the coordinator
        // is destroyed first.
        QTimer::singleShot(0, &coordinator, [self] {
            if (self)
                detachTask(self->endIncomingSession(true, QStringLiteral("remote-request")), sessionLog(),
                           QStringLiteral("Ending the session on request"));
        });
    }
    CommandResultDto result;
    result.commandId = command.commandId;
    // The revision is read after the handler has made its changes; it is the one the controller's
    // next command is measured against.
    result.revision = after.state.revision;
    // The elapsed time is worked out for the reply alone; the stored state is not changed by it.
    result.state = withRecordingElapsed(after.state, captureCommandNow());
    // A switch replaces the entry of the newly opened camera with one built from its actual
    // profile, so this reply brings the list along.
    if (command.command == WebcamCommandName::selectCamera)
        result.cameras = after.cameras;
    co_return CommandReply{200, encodeCommandResult(result)};
}

// Brings the permissions of the stored pairing into the running session and tells the controller.
// A pairing of some other device than the session's is ignored.
QCoro::Task<> syncIncomingPermissions(WebcamSessionCoordinator &coordinator, FavoriteDevice pairedDevice) {
    const auto &incoming = coordinator.incoming();
    if (!incoming || incoming->pairedDeviceId != pairedDevice.id)
        co_return;
    const SessionPermissionsDto permissions = permissionsOf(pairedDevice);
    // Without this exit every command would cause a state change and a push, even with the
    // permissions as before.
    if (permissions == incoming->state.permissions)
        co_return;
    coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
        state.permissions = permissions;
        return state;
    });
    // Taken before the push, since the reference to the slot may not be used after it. The
    // disposed flag then shows whether the session has ended during the push.
    const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
    co_await coordinator.pushIncomingState();
    // Losing the right to view ends the session. Losing another right only shows in the state
    // here, and the handlers refuse the commands that need it.
    if (!permissions.canView && !runtime->disposed) {
        const QString reason = QStringLiteral("permission-revoked");
        co_await coordinator.endIncomingSession(true, reason);
    }
}

// Called before an id is reserved or an entry added, so a refusal leaves the session's artifacts
// as they were.
void checkArtifactLimits(const WebcamSessionStateDto &state, const QString &artifactId) {
    // The id comes with the command and must be new to the session: later updates find their entry
    // by id alone.
    if (artifactOf(state, artifactId))
        throw protocolError(409, "invalid-command");
    // Entries count whatever their status, complete and failed ones included. This limit, the one
    // on waiting artifacts and the photo interval share the code rate-limited; the status tells
    // them apart as 413, 409 and 429.
    if (state.artifacts.size() >= maxSessionArtifacts)
        throw protocolError(413, "rate-limited");
    int waiting = 0;
    for (const SessionArtifactDto &artifact : state.artifacts)
        if (artifact.status == WebcamArtifactStatus::awaitingTransfer ||
            artifact.status == WebcamArtifactStatus::transferring)
            ++waiting;
    // With seven waiting, one more capture is let through; with eight the next is refused until a
    // transfer completes, fails or is canceled.
    if (waiting >= maxAwaitingTransfer)
        throw protocolError(409, "rate-limited");
}

// Looks only at the selected camera, with separate lists for photo and video, so a quality offered
// for photos may still be refused for a recording. A selected id that is not in the list ends in
// the same error.
void requireOfferedQuality(const QList<CameraDto> &cameras, const QString &selectedCameraId, RecordKind kind,
                           CaptureQuality quality) {
    for (const CameraDto &camera : cameras) {
        if (camera.id != selectedCameraId)
            continue;
        const QList<CaptureQualityProfileDto> &offered =
            kind == RecordKind::photo ? camera.photoQualities : camera.videoQualities;
        for (const CaptureQualityProfileDto &profile : offered)
            if (profile.quality == quality)
                return;
    }
    throw protocolError(422, "unsupported-capture-quality");
}

// The checks run first. Then the id is reserved, an entry with the status capturing is added and
// the native photo awaited. The entry ends as awaitingTransfer, or as failed with
// capture-write-failed, and a good photo goes on to the transfer.
QCoro::Task<> takeIncomingPhoto(WebcamSessionCoordinator &coordinator, QString artifactId,
                                CaptureQuality quality, FavoriteDevice pairedDevice) {
    if (!pairedDevice.allowTakePhotos)
        throw protocolError(403, "take-photos-not-allowed");
    const IncomingWebcamSession session = incomingOrThrow(coordinator);
    const QString sessionId = session.sessionId;
    // A photo is taken neither beside a recording nor while another capture is in progress or
    // being finalized.
    if (session.state.recordingState != WebcamRecordingState::idle || artifactBeingCaptured(session.state))
        throw protocolError(409, "invalid-session-state");
    checkArtifactLimits(session.state, artifactId);
    requireOfferedQuality(session.cameras, session.state.selectedCameraId, RecordKind::photo, quality);
    const UtcTime now = captureCommandNow();
    if (coordinator.lastPhotoAt && now.micros() - coordinator.lastPhotoAt->micros() < photoIntervalUs)
        throw protocolError(429, "rate-limited");
    // Noted after all the checks, so a refused request does not start a new interval, while a
    // photo that fails later on does.
    coordinator.lastPhotoAt = now;
    // Done before the entry is added: an exception from the reservation then leaves no entry
    // behind that would stay capturing and block further photos.
    coordinator.container().get<ArtifactTransferService>().reserveLeaseArtifact(sessionId, artifactId);
    // The list of the snapshot can be used as a base because no co_await lies between the copy and
    // this line; after one, entries added meanwhile would be lost.
    QList<SessionArtifactDto> artifacts = session.state.artifacts;
    artifacts.append(
        requestedEntry(artifactId, RecordKind::photo, quality, WebcamArtifactStatus::capturing, now));
    coordinator.replaceIncomingArtifacts(artifacts);

    // Own pointers to the registry and the binding keep both alive during the await, even if the
    // end of the session resets them in the runtime.
    const std::shared_ptr<IncomingSessionRuntime> runtime = session.runtime;
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    const std::shared_ptr<CaptureBinding> binding = runtime->binding;
    QPointer<WebcamSessionCoordinator> self(&coordinator);
    std::optional<CaptureResult> result;
    try {
        if (!registry || !binding)
            throw StateError(QStringLiteral("The capture handle is closed"));
        result = co_await registry->takeNativePhoto(binding, quality);
        if (!self)
            throw StateError(QStringLiteral("The session coordinator is disposed"));
        requireInsideCaptureTemp(coordinator, *result);
    } catch (...) {
        sessionLog().warning(QStringLiteral("Taking a photo failed"), errorText(std::current_exception()));
        // The result may already be set when the directory check throws. Without the reset a photo
        // outside the capture directory would count as taken and be handed over.
        result.reset();
    }
    // Asked again because the exception thrown for this inside the try block ended in the catch,
    // and the lines below use the coordinator.
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));
    if (!result) {
        updateArtifactOf(coordinator, sessionId, artifactId, [](SessionArtifactDto entry) {
            return failedEntry(entry, QStringLiteral("capture-write-failed"));
        });
        throw protocolError(422, "capture-write-failed");
    }
    updateArtifactOf(coordinator, sessionId, artifactId, [](SessionArtifactDto entry) {
        entry.status = WebcamArtifactStatus::finalizing;
        return entry;
    });
    const CaptureResult photo = *result;
    updateArtifactOf(coordinator, sessionId, artifactId,
                     [&photo](SessionArtifactDto entry) { return readyEntry(entry, photo); });
    // Handed over even when the session ended meanwhile: its lease outlives it.
    const SessionSnapshot snapshot = SessionSnapshot::of(session);
    // Awaited, so the reply to the command is built after the staging and already shows a
    // hand-over that failed.
    co_await startArtifactTransfer(coordinator, snapshot, artifactId, now, RecordKind::photo, photo, quality);
}

// Takes the recording from idle over starting to recording. Entry and state are published before
// the encoder runs, so the controller sees the start at once and a second start is refused during
// the await. A failed start puts the state back to idle and marks the entry with encoder-failed.
QCoro::Task<> startIncomingRecording(WebcamSessionCoordinator &coordinator, QString artifactId,
                                     CaptureQuality quality, FavoriteDevice pairedDevice) {
    if (!pairedDevice.allowRecordVideo)
        throw protocolError(403, "record-video-not-allowed");
    const IncomingWebcamSession session = incomingOrThrow(coordinator);
    const QString sessionId = session.sessionId;
    if (session.state.recordingState != WebcamRecordingState::idle)
        throw protocolError(409, "recording-already-active");
    checkArtifactLimits(session.state, artifactId);
    requireOfferedQuality(session.cameras, session.state.selectedCameraId, RecordKind::video, quality);
    coordinator.container().get<ArtifactTransferService>().reserveLeaseArtifact(sessionId, artifactId);
    checkRecordingTransition(WebcamRecordingState::idle, WebcamRecordingState::starting);
    const UtcTime requestedAt = captureCommandNow();
    // Entry and recording fields change in a single update, so no published state names a
    // recording without its entry.
    coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
        state.artifacts.append(requestedEntry(artifactId, RecordKind::video, quality,
                                              WebcamArtifactStatus::recording, requestedAt));
        state.recordingArtifactId = artifactId;
        state.recordingState = WebcamRecordingState::starting;
        return state;
    });

    const std::shared_ptr<ActivityTrace> trace =
        startRecordingTrace(coordinator, session, artifactId, quality);
    const std::shared_ptr<IncomingSessionRuntime> runtime = session.runtime;
    QPointer<WebcamSessionCoordinator> self(&coordinator);
    std::optional<QVariantMap> started;
    try {
        // A camera that was released beforehand takes the same way as a native failure and is
        // reported as encoder-failed.
        if (!runtime->registry || !runtime->binding)
            throw StateError(QStringLiteral("The capture handle is closed"));
        const std::shared_ptr<CameraRegistry> registry = runtime->registry;
        started = co_await registry->startNativeRecording(runtime->binding, quality);
        // Ended meanwhile: the end's detach took the recording with the camera.
        requireLive(*runtime);
    } catch (...) {
        sessionLog().warning(QStringLiteral("Starting a recording failed"),
                             errorText(std::current_exception()));
        // Also clears a start that succeeded natively but whose session ended during the await, so
        // that it is treated as failed.
        started.reset();
    }
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));
    if (!started)
        throw failRecording(coordinator, *trace, sessionId, artifactId, QStringLiteral("encoder-failed"),
                            false);
    // The stop opens a trace of its own under the same session and artifact, so this one carries
    // just the start.
    emitTraceEvent(*trace, QStringLiteral("started"),
                   {{QStringLiteral("recording"), started->value(QStringLiteral("profileRecordingId"))}});
    // Makes sure that this session is in the slot before the next line dereferences it.
    requireSession(coordinator, sessionId);
    checkRecordingTransition(coordinator.incoming()->state.recordingState, WebcamRecordingState::recording);
    // Elapsed time counts from here, not from the request. Asked for at 12:00:00.0 with the
    // encoder running at 12:00:00.8, the entry keeps the first time as capturedAt and the elapsed
    // time starts at the second.
    const UtcTime startedAt = captureCommandNow();
    coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
        state.recordingState = WebcamRecordingState::recording;
        state.recordingStartedAt = startedAt;
        state.recordingElapsedMs = 0;
        return state;
    });
    // An earlier timer is cancelled first, so that one timer at most ticks for a session. The
    // callback carries the session and artifact ids, by which the tick recognises that it is out
    // of date.
    cancelSessionTimer(runtime->recordingTimer);
    runtime->recordingTimer = makeSessionTimer(recordingTickPeriod, true, [self, sessionId, artifactId] {
        if (self)
            onIncomingRecordingTick(*self, sessionId, artifactId);
    });
}

// Runs once per period while a recording is going on: below the duration limit it publishes the
// elapsed time, at the limit it starts the stop. It acts only in the recording state, so ticks
// during a stop have no effect.
void onIncomingRecordingTick(WebcamSessionCoordinator &coordinator, const QString &sessionId,
                             const QString &artifactId) {
    const IncomingWebcamSession *session = currentSession(coordinator, sessionId);
    if (!session || session->state.recordingState != WebcamRecordingState::recording) {
        // A timer of an ended session dies with its runtime; one of this session is stopped here.
        if (session)
            cancelSessionTimer(session->runtime->recordingTimer);
        return;
    }
    const WebcamSessionStateDto &state = session->state;
    if (!state.recordingStartedAt)
        return;
    // Microseconds to milliseconds: 61,500,000 becomes 61,500. The difference is of clock times,
    // not of a monotonic counter, so it can be negative after the clock was set back; what is
    // published is therefore held at 0 or above.
    const int64_t elapsed = (captureCommandNow().micros() - state.recordingStartedAt->micros()) / 1000;
    // Reaching the limit exactly already stops the recording. The tick cannot wait for that, so
    // the stop runs as a detached task.
    if (elapsed < maxRecordingDurationMs) {
        WebcamSessionStateDto refreshed = state;
        refreshed.recordingElapsedMs = std::max<int64_t>(elapsed, 0);
        coordinator.publishIncomingState(refreshed, false, false);
        return;
    }
    cancelSessionTimer(session->runtime->recordingTimer);
    detachTask(finishRecordingQuietly(coordinator, artifactId, QStringLiteral("recording-too-long")),
               sessionLog(), QStringLiteral("Stopping a recording at its limit"));
}

// Serves both the controller's stop and the one at the duration limit. The state goes over
// stopping to encoderFinalizing while the native stop is awaited, then to idle in the same update
// that makes the entry ready. The video is handed over even if the session has ended by then.
QCoro::Task<> finishIncomingRecording(WebcamSessionCoordinator &coordinator, QString artifactId,
                                      std::optional<QString> reason) {
    const IncomingWebcamSession session = incomingOrThrow(coordinator);
    const QString sessionId = session.sessionId;
    // Without a recording the stored id is empty and differs from every id, so this also refuses a
    // stop when nothing is being recorded.
    if (session.state.recordingArtifactId != artifactId)
        throw protocolError(409, "recording-not-active");
    const WebcamRecordingState recording = session.state.recordingState;
    // Success, not an error: if the controller's stop arrives just after the limit has triggered
    // one, its command is answered with 200 and the current state, and the first stop carries on
    // alone.
    if (recording == WebcamRecordingState::stopping || recording == WebcamRecordingState::encoderFinalizing)
        co_return; // a stop is already running
    // Leaves idle and starting. A recording whose native start has not returned yet cannot be
    // stopped.
    if (recording != WebcamRecordingState::recording)
        throw protocolError(409, "recording-not-active");
    const std::shared_ptr<IncomingSessionRuntime> runtime = session.runtime;
    cancelSessionTimer(runtime->recordingTimer);
    // Both transitions are made before the first await, so a second stop that comes in during the
    // native stop finds one running. Each is checked before the state is changed, so an exception
    // from the check keeps the state where it was.
    checkRecordingTransition(WebcamRecordingState::recording, WebcamRecordingState::stopping);
    coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
        state.recordingState = WebcamRecordingState::stopping;
        for (SessionArtifactDto &entry : state.artifacts)
            if (entry.artifactId == artifactId)
                entry.status = WebcamArtifactStatus::finalizing;
        return state;
    });
    checkRecordingTransition(WebcamRecordingState::stopping, WebcamRecordingState::encoderFinalizing);
    coordinator.updateIncomingState([](WebcamSessionStateDto state) {
        state.recordingState = WebcamRecordingState::encoderFinalizing;
        return state;
    });
    // Time and quality come from the entry made at the start, so the transfer gets the moment the
    // recording was requested, not that of the stop. The current time and the standard quality
    // stand in only if the entry is missing.
    const std::optional<SessionArtifactDto> requested = artifactOf(session.state, artifactId);
    const UtcTime capturedAt =
        requested && requested->capturedAt ? *requested->capturedAt : captureCommandNow();
    const CaptureQuality quality = requested ? requested->quality : CaptureQuality::standard;

    const std::shared_ptr<ActivityTrace> trace =
        startRecordingTrace(coordinator, session, artifactId, std::nullopt);
    QPointer<WebcamSessionCoordinator> self(&coordinator);
    std::optional<CaptureResult> result;
    try {
        if (!runtime->registry || !runtime->binding)
            throw StateError(QStringLiteral("The capture handle is closed"));
        const std::shared_ptr<CameraRegistry> registry = runtime->registry;
        result = co_await registry->stopNativeRecording(runtime->binding);
        if (!self)
            throw StateError(QStringLiteral("The session coordinator is disposed"));
        requireInsideCaptureTemp(coordinator, *result);
        // A session that ended meanwhile has no state to change; its recording is still handed over.
        if (currentSession(coordinator, sessionId)) {
            checkRecordingTransition(coordinator.incoming()->state.recordingState,
                                     WebcamRecordingState::idle);
            const CaptureResult video = *result;
            // The ready entry and the idle recording state are published together, so the
            // controller does not see the recording vanish before its video is ready.
            coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
                for (SessionArtifactDto &entry : state.artifacts)
                    if (entry.artifactId == artifactId) {
                        entry = readyEntry(entry, video);
                        entry.durationMs = video.durationMs;
                        entry.posterAvailable = video.poster != nullptr;
                        // The code is a note here and not a failure: a recording stopped at its
                        // limit is awaitingTransfer like any other and carries recording-too-long
                        // beside it.
                        if (reason)
                            entry.stableErrorCode = *reason;
                    }
                return withoutRecording(state);
            });
        }
    } catch (...) {
        sessionLog().warning(QStringLiteral("Finishing a recording failed"),
                             errorText(std::current_exception()));
        // A video outside the capture directory, or one whose state transition was refused, must
        // not reach the hand-over below, though the native stop has delivered a result.
        result.reset();
    }
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));
    if (!result)
        throw failRecording(coordinator, *trace, sessionId, artifactId, QStringLiteral("finalization-failed"),
                            true);
    // A recording without a known duration or stop reason gives a null QVariant, which the trace
    // treats as a field with no value.
    finishTrace(
        *trace, QStringLiteral("completed"),
        {{QStringLiteral("durationMs"), result->durationMs ? QVariant(*result->durationMs) : QVariant()},
         {QStringLiteral("sizeBytes"), result->sizeBytes},
         {QStringLiteral("reason"), reason ? QVariant(*reason) : QVariant()}});
    const SessionSnapshot snapshot = SessionSnapshot::of(session);
    const CaptureResult video = *result;
    co_await startArtifactTransfer(coordinator, snapshot, artifactId, capturedAt, RecordKind::video, video,
                                   quality);
}

// Puts the track of a newly opened camera on the existing sender, so the connection is kept. The
// swap counts as successful only when the encoder goes on producing frames; otherwise it throws
// and openSessionCamera detaches the camera.
QCoro::Task<> replacePreviewTrack(std::shared_ptr<IncomingSessionRuntime> runtime,
                                  std::shared_ptr<CaptureBinding> binding) {
    const std::shared_ptr<PeerConnection> connection = runtime->peerConnection;
    const std::shared_ptr<RtpSender> sender = runtime->sender;
    if (!connection || !sender)
        throw StateError(QStringLiteral("The camera preview sender is unavailable"));
    // The frame count has to be read before the swap. If 1,200 frames were encoded by then, the
    // wait below starts from 1,200, and frames of the old track are not taken for new ones.
    const std::optional<EncoderProgress> before = readEncoderProgress(co_await connection->getStats());
    requireLive(*runtime);
    // Drops the samples of the old track, so that the watchdog does not weigh them against the new
    // one.
    runtime->watchdog.resetSamples();
    co_await sender->replaceTrack(binding->track);
    requireLive(*runtime);
    applySenderParameters(*sender, binding->profile, binding->previewFps, binding->previewWidth,
                          binding->previewHeight);
    // Holds the connection by value, which keeps it alive while the wait asks for reports.
    std::function<QCoro::Task<QList<RtcStatsReport>>()> readStats = [connection] {
        return connection->getStats();
    };
    // replaceTrack can succeed although the camera delivers nothing, so only encoded frames are
    // taken as proof. Without an earlier report the count starts from 0.
    const bool encoded =
        co_await waitForEncodedFrames(steadyWatchdogClock(), readStats, before ? before->framesEncoded : 0);
    requireLive(*runtime);
    if (!encoded)
        throw StateError(QStringLiteral("The replacement camera preview did not encode frames"));
    runtime->watchdog.changeSucceeded();
}

namespace {

// Opens the camera with that registry id as the session's camera and sends its preview. The registry is
// held here: an end meanwhile releases it, and a camera opened after that is detached again, not left open.
QCoro::Task<> openSessionCamera(std::shared_ptr<IncomingSessionRuntime> runtime, QString registryId) {
    requireLive(*runtime);
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    if (!registry)
        throw protocolError(404, "session-not-found");
    const std::shared_ptr<CaptureBinding> binding = co_await registry->openCamera(registryId);
    std::exception_ptr failure;
    // The first check is inside the try block on purpose: if the session ended while the camera
    // was opening, the camera just opened still has to be detached below.
    try {
        requireLive(*runtime);
        runtime->binding = binding;
        // The new camera starts with the preview request in force, so limits on size and frame
        // rate set by the controller survive a switch. The profile is applied before
        // replacePreviewTrack, which hands the binding's profile and preview size to the sender.
        const PreviewRequestDto preview = runtime->previewRequest;
        WebcamSessionCoordinator::applyCaptureProfile(*registry, *binding, frameRateValue(preview),
                                                      int(preview.maxWidth), int(preview.maxHeight));
        co_await replacePreviewTrack(runtime, binding);
        requireLive(*runtime);
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch handler, and the cleanup
        // needs one.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Nothing of a failed opening stays open; the caller decides about the previous camera.
    try {
        // An error of the cleanup is dropped, so that the caller gets the one that made the
        // opening fail.
        co_await registry->detachCaptureBinding(binding);
    } catch (...) {
    }
    // Cleared only if the runtime still points to this binding; one that was put there meanwhile
    // is left alone.
    if (runtime->binding == binding)
        runtime->binding.reset();
    std::rethrow_exception(failure);
}

// Sorts a stored failure by rethrowing it: a protocol error stays as it is, a CameraError is
// translated by its own code, and anything else becomes 422 with camera-unavailable.
WebcamProtocolError cameraSwitchError(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WebcamProtocolError &error) {
        return error; // the session ended meanwhile
    } catch (const CameraError &error) {
        return protocolErrorFromCaptureCode(error);
    } catch (...) {
    }
    return protocolError(422, "camera-unavailable");
}

} // namespace

// Releases the current camera, then opens the chosen one; the state changes once that has worked.
// On failure the previous camera is reopened and the command still fails; if that does not work
// either, the session is ended.
QCoro::Task<> selectIncomingCamera(WebcamSessionCoordinator &coordinator, QString cameraId,
                                   FavoriteDevice pairedDevice) {
    if (!pairedDevice.allowSelectWebcam)
        throw protocolError(403, "select-webcam-not-allowed");
    const IncomingWebcamSession session = incomingOrThrow(coordinator);
    const QString sessionId = session.sessionId;
    if (session.state.recordingState != WebcamRecordingState::idle || artifactBeingCaptured(session.state))
        throw protocolError(409, "invalid-session-state");
    const std::shared_ptr<IncomingSessionRuntime> runtime = session.runtime;
    const QString name = cameraEntryName(session.cameras, cameraId);
    // The id must be in the list offered to the controller and also have a registry id to open.
    if (name.isNull() || !runtime->cameraIds.contains(cameraId))
        throw protocolError(422, "camera-unavailable");
    // Choosing the camera already in use succeeds without any work. The test comes before the
    // interval check, so it is neither refused by it nor starts a new one.
    if (cameraId == session.state.selectedCameraId)
        co_return;
    const UtcTime now = captureCommandNow();
    if (coordinator.lastCameraSwitchAt &&
        now.micros() - coordinator.lastCameraSwitchAt->micros() < cameraSwitchIntervalUs)
        throw protocolError(429, "rate-limited");
    coordinator.lastCameraSwitchAt = now;
    if (!runtime->registry)
        throw protocolError(422, "camera-unavailable");

    // Controllers use the session's camera ids; the registry knows cameras by ids of its own. The
    // previous one is looked up for the way back, and if it has none, no reopening is tried.
    const QString registryId = runtime->cameraIds.value(cameraId);
    const QString previousId = session.state.selectedCameraId;
    const QString previousCamera = runtime->cameraIds.value(previousId);
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    co_await registry->detachCaptureBinding(runtime->binding);
    requireLive(*runtime);
    std::exception_ptr failure;
    try {
        co_await openSessionCamera(runtime, registryId);
        const std::shared_ptr<CaptureBinding> binding = runtime->binding;
        const CameraInfo camera{registryId, QString(), name};
        const CameraDto entry = buildCameraDto(camera, binding->profile, cameraId, true);
        requireSession(coordinator, sessionId);
        // Reached only after the new camera has encoded frames, so when the opening fails the
        // state still names the previous camera and reopening that one needs no change here.
        coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
            state.selectedCameraId = cameraId;
            state.selectedCameraName = entry.name;
            state.previewWidth = binding->previewWidth;
            state.previewHeight = binding->previewHeight;
            state.previewFps = binding->previewFps;
            return state;
        });
        QList<CameraDto> cameras = coordinator.incoming()->cameras;
        for (CameraDto &offered : cameras)
            if (offered.id == cameraId)
                offered = entry;
        // Copies from the coordinator's current session, not from the snapshot at the top, which
        // would undo the state update made just before.
        coordinator.storeIncomingSession(coordinator.incoming()->copyWith({.cameras = cameras}));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    sessionLog().warning(QStringLiteral("Switching the camera failed"), errorText(failure));
    // Settled before the previous camera is reopened: the controller learns why the switch failed,
    // whatever comes of the way back.
    const WebcamProtocolError error = cameraSwitchError(failure);
    bool restored = false;
    if (!previousCamera.isEmpty() && !runtime->disposed) {
        try {
            // openSessionCamera cleans up after its own failures. If the error came after it had
            // returned, the new camera is still open and has to be released before the previous
            // one is opened.
            if (runtime->binding && !runtime->binding->closed)
                co_await registry->detachCaptureBinding(runtime->binding);
            co_await openSessionCamera(runtime, previousCamera);
            restored = true;
        } catch (...) {
            sessionLog().warning(QStringLiteral("Reopening the previous camera failed"),
                                 errorText(std::current_exception()));
        }
    }
    // With neither camera open there is nothing left to show, so the session ends. This is skipped
    // when it has ended by itself or when another session holds the slot.
    if (!restored && !runtime->disposed && currentSession(coordinator, sessionId)) {
        const QString reason = QStringLiteral("session-ended");
        const QString errorCode = QStringLiteral("camera-unavailable");
        co_await coordinator.endIncomingSession(true, reason, errorCode);
    }
    throw error;
}

// Changes size and frame rate of the running preview without reopening the camera. The new values
// are applied and encoded frames awaited; if none come, the old values are put back and the
// command fails.
QCoro::Task<> applyPreviewRequest(WebcamSessionCoordinator &coordinator, PreviewRequestDto preview) {
    const auto &incoming = coordinator.incoming();
    if (!incoming || !incoming->runtime->registry || !incoming->runtime->binding)
        throw protocolError(409, "session-not-ready");
    const QString sessionId = incoming->sessionId;
    const std::shared_ptr<IncomingSessionRuntime> runtime = incoming->runtime;
    // The codec is fixed by the request in force; a request with a different one is refused before
    // anything is touched.
    if (preview.codec != runtime->previewRequest.codec)
        throw protocolError(409, "session-not-ready");
    const std::shared_ptr<PeerConnection> connection = runtime->peerConnection;
    const std::shared_ptr<RtpSender> sender = runtime->sender;
    if (!sender || !connection)
        throw protocolError(409, "session-not-ready");
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    const std::shared_ptr<CaptureBinding> binding = runtime->binding;
    const PreviewRequestDto old = runtime->previewRequest;

    // Used for the new request and for the way back alike. The capture profile comes first,
    // because the sender's parameters are then read from the binding.
    auto apply = [&](int fps, const PreviewRequestDto &request) {
        WebcamSessionCoordinator::applyCaptureProfile(*registry, *binding, fps, int(request.maxWidth),
                                                      int(request.maxHeight));
        applySenderParameters(*sender, binding->profile, binding->previewFps, binding->previewWidth,
                              binding->previewHeight);
    };
    std::exception_ptr failure;
    try {
        const std::optional<EncoderProgress> before = readEncoderProgress(co_await connection->getStats());
        requireLive(*runtime);
        runtime->watchdog.resetSamples();
        apply(frameRateValue(preview), preview);
        std::function<QCoro::Task<QList<RtcStatsReport>>()> readStats = [connection] {
            return connection->getStats();
        };
        const bool encoded = co_await waitForEncodedFrames(steadyWatchdogClock(), readStats,
                                                           before ? before->framesEncoded : 0);
        requireLive(*runtime);
        if (!encoded)
            throw protocolError(409, "preview-negotiation-failed");
    } catch (...) {
        failure = std::current_exception();
    }
    // After an end there is nothing to restore, and the reason is given as the missing session,
    // whatever error the await ended with.
    if (failure && runtime->disposed)
        throw protocolError(404, "session-not-found");
    // Going back is a plain call without a wait for frames. Only if setting the old values throws
    // is the session ended.
    if (failure) {
        bool restored = true;
        try {
            apply(frameRateValue(old), old);
        } catch (...) {
            restored = false;
        }
        if (!restored && currentSession(coordinator, sessionId)) {
            const QString reason = QStringLiteral("session-ended");
            const QString errorCode = QStringLiteral("preview-negotiation-failed");
            co_await coordinator.endIncomingSession(true, reason, errorCode);
        }
        try {
            // Rethrown to sort it: a protocol error reaches the controller unchanged, everything
            // else as 409 with preview-negotiation-failed.
            std::rethrow_exception(failure);
        } catch (const WebcamProtocolError &) {
            throw;
        } catch (...) {
            throw protocolError(409, "preview-negotiation-failed");
        }
    }
    // Stored only after success, because a later camera switch, the codec check and the next way
    // back all take this as the request in force.
    runtime->previewRequest = preview;
    runtime->watchdog.changeSucceeded();
    requireSession(coordinator, sessionId);
    // The state shows the values of the binding, not those of the request, whose width and height
    // are upper limits.
    coordinator.updateIncomingState([&](WebcamSessionStateDto state) {
        state.previewWidth = binding->previewWidth;
        state.previewHeight = binding->previewHeight;
        state.previewFps = binding->previewFps;
        return state;
    });
}

// Brings a report of the transfer service into the artifact's entry. Reports can arrive long after
// the capture, so one for a session that has left the slot or for an unknown artifact is ignored.
void mirrorTransferStatus(WebcamSessionCoordinator &coordinator, const QString &sessionId,
                          const QString &artifactId, ArtifactTransferStatus status, double progress,
                          bool retryAvailable, const std::optional<QString> &errorCode) {
    const IncomingWebcamSession *session = currentSession(coordinator, sessionId);
    if (!session)
        return;
    const std::optional<SessionArtifactDto> entry = artifactOf(session->state, artifactId);
    if (!entry)
        return;
    // These starting values are already the ones for reserved, which is why that case sets
    // nothing.
    WebcamArtifactStatus next = WebcamArtifactStatus::reserved;
    WebcamTransferPhase phase = WebcamTransferPhase::idle;
    switch (status) {
    case ArtifactTransferStatus::reserved:
        break;
    case ArtifactTransferStatus::awaitingTransfer:
        next = WebcamArtifactStatus::awaitingTransfer;
        phase = WebcamTransferPhase::queued;
        break;
    case ArtifactTransferStatus::transferring:
        next = WebcamArtifactStatus::transferring;
        // A transfer that reports progress 0 is still preparing; from the first progress above 0,
        // say 0.01, it shows as media.
        phase = progress > 0 ? WebcamTransferPhase::media : WebcamTransferPhase::preparing;
        break;
    case ArtifactTransferStatus::complete:
        next = WebcamArtifactStatus::complete;
        phase = WebcamTransferPhase::complete;
        break;
    case ArtifactTransferStatus::failed:
        next = WebcamArtifactStatus::failed;
        phase = WebcamTransferPhase::failed;
        break;
    case ArtifactTransferStatus::canceled:
        next = WebcamArtifactStatus::canceled;
        phase = WebcamTransferPhase::canceled;
        break;
    }
    // The hand-over's first report repeats what the ready entry shows: a recording's stop reason stays for
    // it. Any other report sets the transfer's own code, or clears it.
    const bool unchanged =
        entry->status == next && entry->transferPhase == phase && entry->retryAvailable == retryAvailable;
    const std::optional<QString> code = errorCode;
    // Repeated reports cause no update: progress going from 0.3 to 0.6 leaves status and phase
    // alone. A recording stopped at its limit is awaitingTransfer, queued, with retry and
    // recording-too-long; a first report of the same without a code ends here and keeps the note.
    // The following transferring differs in status, so the update below runs and clears it.
    if (unchanged && (entry->stableErrorCode == code ||
                      (!code && entry->stableErrorCode == QStringLiteral("recording-too-long"))))
        return;
    coordinator.updateIncomingArtifact(artifactId, [&](SessionArtifactDto artifact) {
        artifact.status = next;
        artifact.transferPhase = phase;
        artifact.retryAvailable = retryAvailable;
        artifact.stableErrorCode = code;
        return artifact;
    });
}
