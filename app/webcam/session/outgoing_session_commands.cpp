// Commands of an outgoing session, sent one after another.
#include "webcam/session/outgoing_sessions.h"

#include "core/app_container.h"
#include "core/model/record_entry.h"
#include "records/records_notifier.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/session/controller_errors.h"
#include "webcam/session/outgoing_session_support.h"
#include "webcam/session/record_failure.h"

#include <QPointer>

using namespace outgoing_session;

// ---- Commands ---------------------------------------------------------------------------------------------

OutgoingWebcamSession OutgoingSessions::requirePreviewingSession() const {
    // Returns a copy because the callers are coroutines that go on using the session after a
    // suspension, when the slot may hold something else. An empty slot gives 404 and a phase other
    // than previewing gives 409, before a command is built.
    const auto &session = slot_.outgoingSession();
    if (!session)
        throw protocolError(404, "session-not-found");
    if (session->remoteState.phase != WebcamSessionPhase::previewing)
        throw protocolError(409, "session-not-ready");
    return *session;
}

CommandRequestDto OutgoingSessions::newCommand(const OutgoingWebcamSession &session,
                                               WebcamCommandName name) const {
    // Fields that depend on the command, such as cameraId or quality, are left for the caller to
    // fill. The revision is that of the copy handed in, so the request names the remote state the
    // caller looked at.
    CommandRequestDto command;
    command.commandId = newArtifactId();
    command.expectedRevision = session.remoteState.revision;
    command.command = name;
    return command;
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendStopVideo() {
    const OutgoingWebcamSession session = requirePreviewingSession();
    // The artifact id comes from the remote state last applied. Without one there is no recording
    // to name, so nothing is sent.
    if (!session.remoteState.recordingArtifactId)
        throw protocolError(409, "recording-not-active");
    CommandRequestDto command = newCommand(session, WebcamCommandName::stopVideo);
    command.artifactId = session.remoteState.recordingArtifactId;
    co_return co_await sendCommand(command);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendPreviewQuality(bool highQuality) {
    const OutgoingWebcamSession session = requirePreviewingSession();
    CommandRequestDto command = newCommand(session, WebcamCommandName::setPreview);
    // Codec and frame rate repeat what the session was opened with, so a later change of those
    // settings does not slip in here. The size still follows highQuality and the current 720p
    // limit.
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
    // The chain calls op when the command's turn comes. The command is captured by value, and op
    // lives in this coroutine's frame until the run is done.
    auto op = [this, command] { return sendCommandNow(command); };
    co_return co_await commandChain_.run(op);
}

QCoro::Task<CommandResultDto> OutgoingSessions::sendCommandNow(CommandRequestDto command) {
    // Read when the command is sent, not when it was queued: if the slot emptied while the command
    // waited, it ends here with 404.
    const auto &current = slot_.outgoingSession();
    if (!current)
        throw protocolError(404, "session-not-found");
    const OutgoingWebcamSession session = *current;
    // One lost reply must not hold every later command of the session behind it. Running out of time is a
    // failure without a reply like any other: the device may still have run the command.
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
        // The device has answered, so the result is still returned after this object is gone; the
        // updates through its members are skipped.
        if (!self)
            co_return result;
        applyRemoteSessionState(result.state);
        if (result.cameras)
            update(session.sessionId, {.cameras = *result.cameras});
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    // Client errors go on to be turned into protocol errors below; anything else reaches the
    // caller unchanged.
    if (!isClientError(error))
        std::rethrow_exception(error);
    // A refusal may carry the device's state. Applying it brings the local session up to date
    // although the command failed; a missing or null state is passed over.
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
    // The id is made here so that the local record, the lease reservation and the command name the
    // same artifact.
    const QString artifactId = newArtifactId();
    const std::optional<QString> fingerprint = session.device.fingerprint, alias = session.device.alias,
                                 cameraName = session.remoteState.selectedCameraName;
    // Stays outside the try: the failure path below marks this record as failed, so it must not be
    // entered when creating the record throws.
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
        // A handler cannot contain co_await, so the error is kept and the record is failed after
        // the block.
        error = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(error);
    // This value serves errors that are not a WebcamProtocolError. A protocol error puts its own
    // code here: "webcam-busy" releases the reservation and fails the record with that code, while
    // "session-not-ready" empties it, so both stay.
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
