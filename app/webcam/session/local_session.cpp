// The local session: this computer's own camera previewed, switched, photographed and recorded straight
// into its own records, with no peer involved.
#include "webcam/session/webcam_session_coordinator.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/model/record_entry.h" // newArtifactId
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/network_log_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/records_notifier.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/media_engine.h"
#include "webcam/protocol/camera_error_code.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/activity_trace.h"
#include "webcam/session/capture_commands.h"
#include "webcam/session/record_failure.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/session_diagnostics_calls.h"

#include <QFile>
#include <QPointer>
#include <algorithm>

namespace {

// The elapsed time comes from the clock and not from counting ticks, so this value sets how often
// the page's counter moves and roughly how late the recording limit can be noticed, not how
// accurate the time is.
constexpr std::chrono::milliseconds localRecordingTick{250};

Logger sessionLog() {
    return Logger(QStringLiteral("WebcamSession"));
}

WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

// Width comes first, so a binding of 1280 by 720 gives the size "1280x720".
QVariantMap previewFields(const QString &basis, const CaptureBinding &binding) {
    return {{QStringLiteral("basis"), basis},
            {QStringLiteral("size"), QString::number(binding.previewWidth) + QLatin1Char('x') +
                                         QString::number(binding.previewHeight)}};
}

// The code a failed capture leaves on its record: a camera's own, else fallback.
QString recordCodeOf(const std::exception_ptr &failure, const QString &fallback) {
    // Rethrowing is how the stored exception gets its type back. The pointer must not be null, and
    // whatever is not a CameraError, such as a StateError, ends in the fallback.
    try {
        std::rethrow_exception(failure);
    } catch (const CameraError &error) {
        return error.code();
    } catch (...) {
        return fallback;
    }
}

// What the caller of a command sees: a camera failure as its protocol error, anything else as it is.
[[noreturn]] void rethrowForCaller(const std::exception_ptr &failure) {
    // An exception that is not a CameraError matches no handler here and leaves with its own type,
    // so a protocol error thrown deeper down keeps its status and code. Callers pass a failure
    // they have checked to be set.
    try {
        std::rethrow_exception(failure);
    } catch (const CameraError &error) {
        throw protocolErrorFromCaptureCode(error);
    }
}

// A capture file in "capture-temp" is of no use once its record is written or failed; nothing else ever
// removes it.
void deleteFileQuietly(const std::optional<QString> &path) {
    // A missing path or a file that is already gone counts as done, and a failed removal is not
    // reported, so cleaning up cannot hide the outcome of the capture.
    if (path && QFile::exists(*path))
        QFile::remove(*path);
}

// The result is empty when the capture threw before giving one. When it has a poster, that is a
// second file next to the capture itself and has to go too.
void deleteCaptureFilesQuietly(const std::optional<CaptureResult> &result) {
    if (!result)
        return;
    deleteFileQuietly(result->path);
    if (result->poster)
        deleteFileQuietly(result->poster->path);
}

// The record keeps the failure; the caller gets the capture's own error, so this one is only logged.
QCoro::Task<> failRecordQuietly(RecordsNotifier &records, QString recordId, QString code) {
    try {
        co_await failRecordWithCode(records, recordId, code);
    } catch (...) {
        sessionLog().warning(QStringLiteral("A failed local capture could not be marked failed"),
                             errorText(std::current_exception()));
    }
}

// Opens cameraId as the session's camera with the preview profile of the setting; when that fails nothing
// of it stays open.
QCoro::Task<std::shared_ptr<CaptureBinding>> openLocalCamera(std::shared_ptr<LocalSessionRuntime> runtime,
                                                             QString cameraId, bool highQuality,
                                                             QString basis) {
    // The runtime gives up its registry pointer when it is disposed, which can happen during
    // either await below. This copy keeps the registry alive, so the cleanup can still detach what
    // was opened.
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    if (!registry || runtime->disposed)
        throw protocolError(404, "session-not-found");
    // A failure here goes straight to the caller, as there is no binding to detach yet.
    const std::shared_ptr<CaptureBinding> opened = co_await registry->openCamera(cameraId);
    std::exception_ptr failure;
    try {
        // Ended while the camera opened: the disposal did not see this binding.
        if (runtime->disposed)
            throw protocolError(404, "session-not-found");
        // Set before the profile is applied, so that a disposal starting during the next await
        // finds this binding on the runtime and detaches it.
        runtime->setBinding(opened);
        co_await registry->setDirectPreviewProfile(opened, highQuality);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept and the cleanup
        // runs after it. The other coroutines here use the same pattern.
        failure = std::current_exception();
    }
    if (!failure) {
        diagnosticsPreviewStarted(runtime->diagnostics, previewFields(basis, *opened));
        co_return opened;
    }
    // An error while detaching is dropped, because the caller needs the reason the opening failed
    // and not a follow-up of it.
    try {
        co_await registry->detachCaptureBinding(opened);
    } catch (...) {
    }
    // A disposal may have cleared the binding during the detach, and another opening may have set
    // its own. The comparison keeps this cleanup from taking away a camera that it did not open.
    if (runtime->binding == opened)
        runtime->setBinding(nullptr);
    std::rethrow_exception(failure);
}

// The local session, ready for a capture of that kind and quality: 409 "session-not-ready" otherwise.
LocalWebcamSession readyForCapture(const WebcamSessionCoordinator &coordinator, RecordKind kind,
                                   CaptureQuality quality) {
    LocalWebcamSession session = coordinator.requireReadyLocalSession();
    // The reference points into the profile of the local copy, which stays valid until the return.
    // The profile is known to be set, since requireReadyLocalSession refuses a session without
    // one.
    const QList<CaptureQuality> &offered =
        kind == RecordKind::photo ? session.profile->photoQualities : session.profile->videoQualities;
    if (!offered.contains(quality) || session.recordingState != WebcamRecordingState::idle)
        throw protocolError(409, "session-not-ready");
    return session;
}

// The record of a capture of this device, capturing (photo) or recording (video) since capturedAt.
QCoro::Task<> createLocalRecord(AppContainer &container, QString recordId, RecordKind kind,
                                CaptureQuality quality, std::optional<QString> cameraName,
                                UtcTime capturedAt) {
    // Runs before the camera is asked for anything, so a capture that fails later has a record to
    // carry its code. The record is created first and then given its status and time, which
    // setRecordStatus needs the id for.
    RecordsNotifier &records = container.get<RecordsNotifier>();
    const std::optional<QString> noFingerprint;
    const std::optional<QString> alias = container.get<SettingsNotifier>().state().deviceName;
    co_await records.createRecord(recordId, kind, quality, noFingerprint, alias, cameraName);
    const RecordStatusFields started{.capturedAt = capturedAt};
    const RecordStatus status = kind == RecordKind::photo ? RecordStatus::capturing : RecordStatus::recording;
    co_await records.setRecordStatus(recordId, status, started);
}

} // namespace

// Compares the id instead of asking whether there is a session at all. Each start makes a new id,
// so a timer, event or coroutine left over from an earlier session does not match the current one.
bool WebcamSessionCoordinator::holdsLocal(const QString &sessionId) const {
    return state().local && state().local->sessionId == sessionId;
}

// Changes for a session that has ended or been replaced are dropped and answered with false.
// Coroutines can therefore call this after an await without checking the session first, as long as
// the coordinator itself still exists.
bool WebcamSessionCoordinator::updateLocalSession(const QString &sessionId,
                                                  const LocalWebcamSession::Changes &changes) {
    if (!holdsLocal(sessionId))
        return false;
    setState(state().copyWith({.local = state().local->copyWith(changes)}));
    return true;
}

// Publishes a session marked as starting, then lets openLocalSession find and open the camera.
// When that fails, the session is taken out of the state, its runtime is disposed and the caller
// gets the error, with a camera's own error turned into a protocol error.
QCoro::Task<LocalWebcamSession> WebcamSessionCoordinator::startLocalSession() {
    // A QPointer turns null when its object is destroyed, which can happen during any await. The
    // coroutines here check it before they touch the coordinator again.
    QPointer<WebcamSessionCoordinator> self(this);
    co_await container_.get<RecordsNotifier>().initialized();
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));
    if (!isDesktop())
        throw protocolError(403, "capture-device-required");
    // Checked after the await above, and nothing is awaited from here until the session is in the
    // state. Another coroutine on this thread cannot slip in a session between the check and
    // setState.
    requireNotBusy();

    const QString sessionId = newArtifactId();
    auto runtime = std::make_shared<LocalSessionRuntime>();
    MediaEngine &engine = container_.get<MediaEngine>();
    runtime->registry = std::make_shared<CameraRegistry>(engine, engine.webrtcMethodChannel(),
                                                         container_.persistence().captureTempDirectory());
    runtime->diagnostics = startSessionDiagnostics(&container_.get<NetworkLogNotifier>(), sessionId,
                                                   QStringLiteral("local"), std::nullopt);
    LocalWebcamSession session;
    session.sessionId = sessionId;
    session.previewMirrored = container_.get<SettingsNotifier>().state().previewMirror;
    // While this is true, requireReadyLocalSession answers 409, so no capture or camera change can
    // begin before the first camera is open.
    session.starting = true;
    session.runtime = runtime;
    // Published before the camera opens, so endLocalSession has something to end meanwhile and the
    // holdsLocal checks in openLocalSession have something to compare with.
    setState(state().copyWith({.local = session}));
    updateLiveKeepAwake();

    std::exception_ptr failure;
    try {
        // The co_await must stay inside the try. Returning the task unawaited would let its
        // failure pass by the cleanup below.
        co_return co_await openLocalSession(runtime, sessionId);
    } catch (...) {
        failure = std::current_exception();
    }
    QString reason = QStringLiteral("startup-failed");
    // Two values are kept: the reason goes to the diagnostics, the reply to the caller. With no
    // camera found, openLocalSession throws 422 "camera-unavailable", so the reason becomes
    // "camera-unavailable" and the reply stays that same error. An unexpected exception keeps
    // "startup-failed" and is the one case that is logged here.
    std::exception_ptr reply = failure;
    try {
        std::rethrow_exception(failure);
    } catch (const WebcamProtocolError &error) {
        reason = error.code();
    } catch (const CameraError &error) {
        const WebcamProtocolError converted = protocolErrorFromCaptureCode(error);
        reason = converted.code();
        reply = std::make_exception_ptr(converted);
    } catch (...) {
        sessionLog().warning(QStringLiteral("Starting the local session failed"), errorText(failure));
    }
    // Comes before clearLocalSession, which reports "session-ended" to the same diagnostics, so
    // the real cause of the failed start is reported first.
    diagnosticsStopped(runtime->diagnostics, reason, true);
    if (self)
        co_await self->clearLocalSession(sessionId);
    // Also when the session was cleared meanwhile: its runtime is released either way.
    co_await disposeLocalRuntime(runtime);
    std::rethrow_exception(reply);
}

QCoro::Task<LocalWebcamSession>
WebcamSessionCoordinator::openLocalSession(std::shared_ptr<LocalSessionRuntime> runtime, QString sessionId) {
    QPointer<WebcamSessionCoordinator> self(this);
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    // A snapshot taken before the first await: the default camera and the quality belong to the
    // same moment even if the settings change while the cameras are listed.
    const SettingsState settings = container_.get<SettingsNotifier>().state();
    // Called after each await, because the coordinator may be gone, the runtime disposed or
    // another session in place by then. Throwing sends control back to startLocalSession, which
    // releases what was opened.
    const auto requireHeld = [&] {
        if (!self || runtime->disposed || !self->holdsLocal(sessionId))
            throw protocolError(404, "session-not-found");
    };

    const QList<CameraInfo> cameras = co_await registry->listCameras();
    requireHeld();
    if (cameras.isEmpty())
        throw protocolError(422, "camera-unavailable");
    const CameraInfo chosen = chooseDefaultCamera(cameras, settings.defaultWebcamId);
    const QString chosenId = chosen.id;
    const bool highQuality = settings.highQuality;
    const QString basis = QStringLiteral("native-track");
    const std::shared_ptr<CaptureBinding> binding =
        co_await openLocalCamera(runtime, chosenId, highQuality, basis);
    requireHeld();
    // One update carries the camera, its profile and the end of starting, so no listener sees a
    // session that is ready but has no profile.
    updateLocalSession(sessionId, {.cameras = cameras,
                                   .selectedCameraId = chosen.id,
                                   .selectedCameraName = chosen.label,
                                   .profile = binding->profile,
                                   .starting = false,
                                   .clearErrorCode = true});
    // Connected once the camera is open, since a failed opening already reports through its
    // exception. The coordinator is the context object, so Qt drops the connection with it, and
    // disposeLocalRuntime disconnects it when the session ends first.
    runtime->captureEventsSubscription = QObject::connect(
        registry.get(), &CameraRegistry::captureEvent, this,
        [this, sessionId](const CaptureEvent &event) { onLocalCaptureEvent(sessionId, event); });
    co_return *state().local;
}

// Acts on error events of the current session and ignores the other kinds. The binding stays on
// the runtime and the session stays in the state; what changes is the error code shown.
void WebcamSessionCoordinator::onLocalCaptureEvent(const QString &sessionId, const CaptureEvent &event) {
    if (event.type != WebcamCaptureEventType::error || !holdsLocal(sessionId))
        return;
    // An absent code and an empty one are treated alike, so the page has a code to show in both
    // cases.
    const QString code =
        event.code && !event.code->isEmpty() ? *event.code : QStringLiteral("camera-unavailable");
    diagnosticsInterrupted(state().local->runtime->diagnostics, code);
    // The page shows it and offers to start again.
    updateLocalSession(sessionId, {.starting = false, .errorCode = code});
}

// Tells "no session" (404) from "not usable now" (409), the latter also during a camera switch,
// when the runtime has no binding. It returns a copy, so callers can keep reading it across awaits
// while the state moves on, but its runtime pointer leads to the shared, living object.
LocalWebcamSession WebcamSessionCoordinator::requireReadyLocalSession() const {
    const auto &local = state().local;
    if (!local)
        throw protocolError(404, "session-not-found");
    if (local->starting || !local->runtime->binding || !local->profile)
        throw protocolError(409, "session-not-ready");
    return *local;
}

void WebcamSessionCoordinator::addLocalCapturedRecord(const QString &sessionId, const QString &recordId) {
    // A record already listed is left where it is, so the list keeps the order of capture without
    // duplicates.
    if (!holdsLocal(sessionId) || state().local->capturedRecordIds.contains(recordId))
        return;
    QList<QString> captured = state().local->capturedRecordIds;
    captured.append(recordId);
    updateLocalSession(sessionId, {.capturedRecordIds = captured});
}

QCoro::Task<> WebcamSessionCoordinator::commitLocalCapture(QString recordId, UtcTime capturedAt,
                                                           RecordKind kind, CaptureResult result) {
    // The records store's own write path: it takes files from "capture-temp" only, verifies them and
    // commits the record complete, or leaves it failed.
    co_await container_.get<ArtifactTransferService>().writeCapturedArtifactToRecords(recordId, capturedAt,
                                                                                      kind, result);
}

// Creates the record, takes the photo into a temporary file, marks the record finalizing and has
// commitLocalCapture write it. A failure at any step from the photo on marks the record failed and
// reaches the caller.
QCoro::Task<> WebcamSessionCoordinator::takeLocalPhoto(CaptureQuality quality) {
    const LocalWebcamSession session = readyForCapture(*this, RecordKind::photo, quality);
    QPointer<WebcamSessionCoordinator> self(this);
    const QString sessionId = session.sessionId;
    const std::shared_ptr<CameraRegistry> registry = session.runtime->registry;
    // Both pointers are copied, because a camera switch or the end of the session can clear them
    // on the runtime while the photo is being taken.
    const std::shared_ptr<CaptureBinding> binding = session.runtime->binding;
    RecordsNotifier &records = container_.get<RecordsNotifier>();

    const QString recordId = newArtifactId();
    // One instant serves the whole capture: the record's start, its finalizing fields and the
    // final write all carry this value.
    const UtcTime now = captureCommandNow();
    co_await createLocalRecord(container_, recordId, RecordKind::photo, quality, session.selectedCameraName,
                               now);
    // Listed before the photo exists, so openLocalRecord accepts the id while the capture is still
    // running. A failed photo stays listed too, with its record marked failed.
    if (self)
        self->addLocalCapturedRecord(sessionId, recordId);

    // Declared outside the try so that the temporary files can be removed after a success and
    // after a failure alike.
    std::optional<CaptureResult> result;
    std::exception_ptr failure;
    try {
        result = co_await registry->takeNativePhoto(binding, quality);
        const RecordStatusFields finalizing{.capturedAt = now,
                                            .fileSize = result->sizeBytes,
                                            .sha256 = result->sha256,
                                            .width = result->width,
                                            .height = result->height};
        // The size, hash and dimensions go onto the record before the file is written to the
        // records, so they are there while the status is finalizing.
        co_await records.setRecordStatus(recordId, RecordStatus::finalizing, finalizing);
        if (!self)
            throw StateError(QStringLiteral("The session coordinator is disposed"));
        const CaptureResult photo = *result;
        co_await self->commitLocalCapture(recordId, now, RecordKind::photo, photo);
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come after commitLocalCapture, which reads the file from this path.
    deleteCaptureFilesQuietly(result);
    if (!failure)
        co_return;
    sessionLog().warning(QStringLiteral("Taking a local photo failed"), errorText(failure));
    // A camera's own code wins. A failed status update or write gives "capture-write-failed"
    // instead.
    const QString code = recordCodeOf(failure, QStringLiteral("capture-write-failed"));
    co_await failRecordQuietly(records, recordId, code);
    rethrowForCaller(failure);
}

// Returns once the recording runs, and the timer set up here takes over from there.
// finishLocalRecording ends it, called by the tick at the limit, by the end of the session or by a
// command.
QCoro::Task<> WebcamSessionCoordinator::startLocalRecording(CaptureQuality quality) {
    const LocalWebcamSession session = readyForCapture(*this, RecordKind::video, quality);
    QPointer<WebcamSessionCoordinator> self(this);
    const QString sessionId = session.sessionId;
    const std::shared_ptr<LocalSessionRuntime> runtime = session.runtime;
    // The runtime, registry and binding are held here for the awaits below, since
    // disposeLocalRuntime empties the runtime's own pointers.
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    const std::shared_ptr<CaptureBinding> binding = runtime->binding;
    RecordsNotifier &records = container_.get<RecordsNotifier>();

    const QString recordId = newArtifactId();
    const UtcTime now = captureCommandNow();
    co_await createLocalRecord(container_, recordId, RecordKind::video, quality, session.selectedCameraName,
                               now);
    if (!self)
        throw StateError(QStringLiteral("The session coordinator is disposed"));

    const std::shared_ptr<ActivityTrace> trace =
        startActivityTrace(&container_.get<NetworkLogNotifier>(), QStringLiteral("Recording"),
                           {{QStringLiteral("session"), sessionId},
                            {QStringLiteral("artifact"), recordId},
                            {QStringLiteral("role"), QStringLiteral("local")},
                            {QStringLiteral("quality"), enumName(quality)}});
    std::exception_ptr failure;
    try {
        const QVariantMap started = co_await registry->startNativeRecording(binding, quality);
        emitTraceEvent(*trace, QStringLiteral("started"),
                       {{QStringLiteral("recording"), started.value(QStringLiteral("profileRecordingId"))}});
        // A session that ended meanwhile took its camera, and with it this recording.
        if (!self || !self->holdsLocal(sessionId) || runtime->disposed)
            throw StateError(QStringLiteral("The local session ended while its recording started"));
        // Reads the list from the current state and not from the snapshot above, so records added
        // during the awaits are kept.
        QList<QString> captured = self->state().local->capturedRecordIds;
        if (!captured.contains(recordId))
            captured.append(recordId);
        // The recording state, id and start time change in one update, because tickLocalRecording
        // and finishLocalRecording need them together. The start time is the same instant that the
        // record has as capturedAt.
        self->updateLocalSession(sessionId, {.recordingState = WebcamRecordingState::recording,
                                             .recordingRecordId = recordId,
                                             .recordingStartedAt = now,
                                             .recordingElapsedMs = 0,
                                             .capturedRecordIds = captured});
        cancelSessionTimer(runtime->recordingTimer);
        // The callback holds a QPointer and the session id by value, as it outlives this
        // coroutine. A tick after the session's end finds no match in holdsLocal and does nothing.
        runtime->recordingTimer = makeSessionTimer(localRecordingTick, true, [self, sessionId] {
            if (self)
                self->tickLocalRecording(sessionId);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The recording state needs no reset here: the failures handled above happen before it leaves
    // idle.
    sessionLog().warning(QStringLiteral("Starting a local recording failed"), errorText(failure));
    const QString code = recordCodeOf(failure, QStringLiteral("encoder-failed"));
    finishTrace(*trace, QStringLiteral("failed"), {{QStringLiteral("reason"), code}});
    co_await failRecordQuietly(records, recordId, code);
    rethrowForCaller(failure);
}

void WebcamSessionCoordinator::tickLocalRecording(const QString &sessionId) {
    if (!holdsLocal(sessionId))
        return;
    const LocalWebcamSession &session = *state().local;
    if (session.recordingState != WebcamRecordingState::recording || !session.recordingStartedAt)
        return;
    // Microseconds become whole milliseconds, so a difference of 1,250,400 gives 1250. The lower
    // bound keeps a clock that was set back from showing a negative time, and the upper one keeps
    // the counter from passing the limit when a tick comes late.
    const qint64 elapsed =
        std::clamp<qint64>((captureCommandNow().micros() - session.recordingStartedAt->micros()) / 1000, 0,
                           LocalWebcamSession::maxRecordingMs);
    // Copied before the update, because session refers into the state that updateLocalSession
    // replaces and may not be read afterwards.
    const std::shared_ptr<LocalSessionRuntime> runtime = session.runtime;
    updateLocalSession(sessionId, {.recordingElapsedMs = elapsed});
    if (elapsed < LocalWebcamSession::maxRecordingMs)
        return;
    // Stopped before the finish is launched, so the next tick does not launch another one. The
    // finish runs detached because a timer callback cannot await it, and its failure goes to the
    // log.
    cancelSessionTimer(runtime->recordingTimer);
    detachTask(finishLocalRecording(), sessionLog(),
               QStringLiteral("Finishing a local recording at its limit"));
}

// Used when finishing failed: the session goes back to idle, with the recording's fields cleared,
// so that a new capture is possible.
void WebcamSessionCoordinator::resetLocalRecording(const QString &sessionId) {
    if (!holdsLocal(sessionId))
        return;
    cancelSessionTimer(state().local->runtime->recordingTimer);
    updateLocalSession(sessionId, {.recordingState = WebcamRecordingState::idle, .clearRecording = true});
}

// Stops the encoder, marks the record finalizing and writes the video into the records. It needs a
// running recording, so a second call while the first is still stopping gets 409
// "recording-not-active".
QCoro::Task<> WebcamSessionCoordinator::finishLocalRecording() {
    const LocalWebcamSession session = requireReadyLocalSession();
    if (!session.runtime->binding || !session.recordingRecordId || !session.recordingStartedAt ||
        session.recordingState != WebcamRecordingState::recording)
        throw protocolError(409, "recording-not-active");
    QPointer<WebcamSessionCoordinator> self(this);
    const QString sessionId = session.sessionId;
    // The id and start time are copied out of the session, as they are needed to complete the
    // record even when the session is gone by then.
    const QString recordId = *session.recordingRecordId;
    const UtcTime startedAt = *session.recordingStartedAt;
    const std::shared_ptr<LocalSessionRuntime> runtime = session.runtime;
    const std::shared_ptr<CameraRegistry> registry = runtime->registry;
    const std::shared_ptr<CaptureBinding> binding = runtime->binding;
    RecordsNotifier &records = container_.get<RecordsNotifier>();

    cancelSessionTimer(runtime->recordingTimer);
    // Set before the first await. From here on a second finish, a new capture and a camera switch
    // are refused, since each of them checks the recording state.
    updateLocalSession(sessionId, {.recordingState = WebcamRecordingState::stopping});
    // A trace of its own for the finishing half. It carries the same session and artifact ids as
    // the one from startLocalRecording, which lets the two be matched.
    const std::shared_ptr<ActivityTrace> trace =
        startActivityTrace(&container_.get<NetworkLogNotifier>(), QStringLiteral("Recording"),
                           {{QStringLiteral("session"), sessionId},
                            {QStringLiteral("artifact"), recordId},
                            {QStringLiteral("role"), QStringLiteral("local")}});

    std::optional<CaptureResult> result;
    std::exception_ptr failure;
    try {
        result = co_await registry->stopNativeRecording(binding);
        if (self)
            self->updateLocalSession(sessionId, {.recordingState = WebcamRecordingState::encoderFinalizing});
        const RecordStatusFields finalizing{.capturedAt = startedAt,
                                            .fileSize = result->sizeBytes,
                                            .sha256 = result->sha256,
                                            .width = result->width,
                                            .height = result->height,
                                            .durationMs = result->durationMs};
        co_await records.setRecordStatus(recordId, RecordStatus::finalizing, finalizing);
        if (!self)
            throw StateError(QStringLiteral("The session coordinator is disposed"));
        // Written also when the session ended meanwhile: the recording is the user's either way.
        const CaptureResult video = *result;
        co_await self->commitLocalCapture(recordId, startedAt, RecordKind::video, video);
        // A result without a duration gives an empty value here and not 0, which would read as a
        // recording of no length.
        finishTrace(
            *trace, QStringLiteral("completed"),
            {{QStringLiteral("durationMs"), video.durationMs ? QVariant(*video.durationMs) : QVariant()},
             {QStringLiteral("sizeBytes"), video.sizeBytes}});
    } catch (...) {
        failure = std::current_exception();
    }
    deleteCaptureFilesQuietly(result);
    if (!failure) {
        // Back to idle after the write is complete, so no other capture starts while this file is
        // being committed.
        if (self)
            self->updateLocalSession(sessionId,
                                     {.recordingState = WebcamRecordingState::idle, .clearRecording = true});
        co_return;
    }
    sessionLog().warning(QStringLiteral("Finishing a local recording failed"), errorText(failure));
    const QString code = recordCodeOf(failure, QStringLiteral("finalization-failed"));
    // The record is marked failed before the session returns to idle, so the page does not offer a
    // new recording while the old record still looks unfinished.
    co_await failRecordQuietly(records, recordId, code);
    if (self)
        self->resetLocalRecording(sessionId);
    finishTrace(*trace, QStringLiteral("failed"), {{QStringLiteral("reason"), code}});
    rethrowForCaller(failure);
}

// Closes the current camera, opens the chosen one and, if that fails, goes back to the previous
// one through restoreLocalCamera.
QCoro::Task<> WebcamSessionCoordinator::selectLocalCamera(QString cameraId) {
    const LocalWebcamSession session = requireReadyLocalSession();
    if (session.recordingState != WebcamRecordingState::idle)
        throw protocolError(409, "webcam-busy");
    const auto found = std::find_if(session.cameras.cbegin(), session.cameras.cend(),
                                    [&](const CameraInfo &camera) { return camera.id == cameraId; });
    // An id that is not in the session's list and the camera already in use are both quietly
    // ignored, which spares the preview a needless restart.
    if (found == session.cameras.cend() || cameraId == session.selectedCameraId)
        co_return;
    const CameraInfo camera = *found;
    QPointer<WebcamSessionCoordinator> self(this);
    const QString sessionId = session.sessionId;
    const std::shared_ptr<LocalSessionRuntime> runtime = session.runtime;
    const bool highQuality = container_.get<SettingsNotifier>().state().highQuality;

    diagnosticsInterrupted(runtime->diagnostics, QStringLiteral("camera-change"));
    // The binding is taken off the runtime before the detach is awaited. The preview loses its
    // source at once and requireReadyLocalSession answers 409 until a camera is open again, so
    // nothing captures from a camera that is closing.
    const std::shared_ptr<CaptureBinding> previous = runtime->binding;
    runtime->setBinding(nullptr);
    co_await runtime->registry->detachCaptureBinding(previous);

    std::exception_ptr failure;
    try {
        const QString basis = QStringLiteral("native-track");
        const std::shared_ptr<CaptureBinding> opened =
            co_await openLocalCamera(runtime, cameraId, highQuality, basis);
        if (self)
            self->updateLocalSession(sessionId, {.selectedCameraId = camera.id,
                                                 .selectedCameraName = camera.label,
                                                 .profile = opened->profile,
                                                 .clearErrorCode = true});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    sessionLog().warning(QStringLiteral("Switching the local camera failed"), errorText(failure));
    // The values come from the snapshot taken at the start, which still describes the previous
    // camera. A disposed runtime is left alone, as its session has ended.
    if (self && !runtime->disposed)
        co_await self->restoreLocalCamera(sessionId, runtime, session.selectedCameraId,
                                          session.selectedCameraName, session.profile);
    // The caller learns that the switch failed even when the previous camera is back.
    rethrowForCaller(failure);
}

QCoro::Task<> WebcamSessionCoordinator::restoreLocalCamera(
    QString sessionId, std::shared_ptr<LocalSessionRuntime> runtime, std::optional<QString> previousId,
    std::optional<QString> previousName, std::optional<NativeCameraProfile> previousProfile) {
    // Without a previous camera there is nothing to go back to.
    if (!previousId)
        co_return;
    QPointer<WebcamSessionCoordinator> self(this);
    const bool highQuality = container_.get<SettingsNotifier>().state().highQuality;
    const QString cameraId = *previousId;
    std::exception_ptr failure;
    try {
        // A basis of its own, so the diagnostics can tell a preview that was restored from one the
        // user chose.
        const QString basis = QStringLiteral("native-track-restored");
        const std::shared_ptr<CaptureBinding> opened =
            co_await openLocalCamera(runtime, cameraId, highQuality, basis);
        // The failed camera's error event does not stand: the previous camera shows again.
        if (self)
            self->updateLocalSession(sessionId, {.selectedCameraId = previousId,
                                                 .selectedCameraName = previousName,
                                                 .profile = previousProfile.value_or(opened->profile),
                                                 .clearErrorCode = true});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    // The session stays without a camera until the page ends it; its state says why.
    sessionLog().warning(QStringLiteral("Reopening the previous local camera failed"), errorText(failure));
    // Logged and put into the state but not thrown, because selectLocalCamera goes on to report
    // the failure of the switch itself.
    self->updateLocalSession(sessionId,
                             {.errorCode = recordCodeOf(failure, QStringLiteral("camera-unavailable"))});
}

// Changes the profile of the camera that is already open, without reopening it. It is refused
// unless idle, so a recording does not have its camera reconfigured midway, and a failure goes to
// the caller unchanged.
QCoro::Task<> WebcamSessionCoordinator::setLocalPreviewQuality(bool highQuality) {
    const LocalWebcamSession session = requireReadyLocalSession();
    if (session.recordingState != WebcamRecordingState::idle)
        throw protocolError(409, "webcam-busy");
    QPointer<WebcamSessionCoordinator> self(this);
    const std::shared_ptr<CameraRegistry> registry = session.runtime->registry;
    const std::shared_ptr<CaptureBinding> binding = session.runtime->binding;
    co_await registry->setDirectPreviewProfile(binding, highQuality);
    if (self)
        self->updateLocalSession(session.sessionId, {.clearErrorCode = true});
}

// Needs a session but not a ready one, so it also works while the camera starts or records. It
// changes this session's state and does not write the setting that the next session starts from.
void WebcamSessionCoordinator::setLocalPreviewMirrored(bool mirrored) {
    const auto &local = state().local;
    if (!local)
        throw protocolError(404, "session-not-found");
    if (local->previewMirrored != mirrored)
        updateLocalSession(local->sessionId, {.previewMirrored = mirrored});
}

// Accepts ids that this session captured itself. An empty id closes the opened record, which takes
// a clear flag of its own in the update.
void WebcamSessionCoordinator::openLocalRecord(const std::optional<QString> &recordId) {
    const auto &local = state().local;
    if (!local)
        throw protocolError(404, "session-not-found");
    if (recordId && !local->capturedRecordIds.contains(*recordId))
        throw protocolError(404, "artifact-not-found");
    if (recordId)
        updateLocalSession(local->sessionId, {.openedRecordId = recordId});
    else
        updateLocalSession(local->sessionId, {.clearOpenedRecordId = true});
}

// Does not throw when ending fails: the failure is logged and waiting callers are still released.
// With no session it returns at once.
QCoro::Task<> WebcamSessionCoordinator::endLocalSession() {
    if (localEnd_) {
        // Another end is running: this one completes with it.
        const Completer<> running = localEnd_->second;
        co_await running;
        co_return;
    }
    const auto &local = state().local;
    if (!local)
        co_return;
    const QString sessionId = local->sessionId;
    Completer<> done;
    // Stored before the first await, so a second call made while this one is running finds it and
    // waits.
    localEnd_.emplace(sessionId, done);
    QPointer<WebcamSessionCoordinator> self(this);
    try {
        co_await runLocalEnd(sessionId);
    } catch (...) {
        sessionLog().warning(QStringLiteral("Ending the local session failed"),
                             errorText(std::current_exception()));
    }
    // Reset before the completer fires, so a caller that resumes and wants to end a newer session
    // is not sent to one that is finished.
    if (self)
        self->localEnd_.reset();
    done.complete();
}

QCoro::Task<> WebcamSessionCoordinator::runLocalEnd(QString sessionId) {
    QPointer<WebcamSessionCoordinator> self(this);
    // Reads the state without a check, since endLocalSession has just found a session and nothing
    // was awaited in between. Only the recording state needs a finish: in the stopping states
    // another finish is already at work.
    if (state().local->recordingState == WebcamRecordingState::recording) {
        // The recording is kept (or its record fails) before the camera goes.
        try {
            // A failure is logged and the end goes on, so a broken recording cannot keep the
            // camera open.
            co_await finishLocalRecording();
        } catch (...) {
            sessionLog().warning(QStringLiteral("Finishing the recording of an ending local session failed"),
                                 errorText(std::current_exception()));
        }
        if (!self)
            co_return;
    }
    co_await clearLocalSession(sessionId);
}

QCoro::Task<> WebcamSessionCoordinator::clearLocalSession(QString sessionId) {
    if (!holdsLocal(sessionId))
        co_return;
    const std::shared_ptr<LocalSessionRuntime> runtime = state().local->runtime;
    // The session leaves the state before its runtime is disposed. From then on holdsLocal rejects
    // late ticks and camera events, and the page stops using a runtime that is being taken apart.
    setState(state().copyWith({.clearLocal = true}));
    updateLiveKeepAwake();
    co_await disposeLocalRuntime(runtime);
    diagnosticsStopped(runtime->diagnostics, QStringLiteral("session-ended"), false);
}

QCoro::Task<> WebcamSessionCoordinator::disposeLocalRuntime(std::shared_ptr<LocalSessionRuntime> runtime) {
    if (!runtime)
        co_return;
    // The first caller gets the completer and does the work. A later one, such as
    // startLocalSession after clearLocalSession, gets nothing and returns.
    const std::optional<Completer<>> claimed = co_await claimDisposal(runtime->disposed, runtime->disposal);
    if (!claimed)
        co_return;
    Completer<> finished = *claimed;
    // The sources of callbacks go first, so neither a tick nor a camera event arrives in the
    // middle of the awaits below.
    cancelSessionTimer(runtime->recordingTimer);
    QObject::disconnect(runtime->captureEventsSubscription);
    runtime->captureEventsSubscription = {};
    const std::shared_ptr<CaptureBinding> binding = runtime->binding;
    runtime->setBinding(nullptr);
    // Taking the registry off the runtime makes openLocalCamera refuse with 404 from now on, while
    // this coroutine still holds it for the release.
    const std::shared_ptr<CameraRegistry> registry = std::exchange(runtime->registry, nullptr);
    if (registry && binding) {
        // The camera is detached before its registry is released, and a failure of the first step
        // must not skip the second.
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
    // Reached even when both steps above failed, as their errors are swallowed. Otherwise a caller
    // waiting for this disposal would wait forever.
    finished.complete();
}

QCoro::Task<> WebcamSessionCoordinator::stopIncomingRecording() {
    const auto &incoming = state().incoming;
    if (!incoming || !incoming->state.recordingArtifactId ||
        incoming->state.recordingState != WebcamRecordingState::recording)
        throw protocolError(409, "recording-not-active");
    // Copied out of the state before the await, because the incoming session can change or vanish
    // while its recording is finished.
    const QString artifactId = *incoming->state.recordingArtifactId;
    co_await finishIncomingRecording(*this, artifactId);
}
