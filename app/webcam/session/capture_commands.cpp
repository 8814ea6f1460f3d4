#include "webcam/session/capture_commands.h"

#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/session_phase_rules.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

// Commands are not built yet: every one is refused as the session not being ready for it.
QCoro::Task<CommandReply> runQueuedCommand(WebcamSessionCoordinator &coordinator, CommandRequestDto command) {
    CommandReply reply{409, Json::object()};
    reply.body["code"] = "session-not-ready";
    if (const auto &incoming = coordinator.incoming()) {
        reply.body["revision"] = incoming->state.revision;
        reply.body["state"] = encodeSessionState(withRecordingElapsed(incoming->state));
    }
    cacheCommandReply(coordinator, command, reply);
    co_return reply;
}

QCoro::Task<> finishIncomingRecording(WebcamSessionCoordinator &, QString, std::optional<QString>) {
    throw WebcamProtocolError(409, QStringLiteral("recording-not-active"));
    co_return;
}
