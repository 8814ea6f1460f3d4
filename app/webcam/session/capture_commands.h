#pragma once

#include "webcam/protocol/command_records.h"
#include "webcam/session/webcam_sessions_state.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class WebcamSessionCoordinator;

// The capture side's commands. runQueuedCommand runs one command on the session's chain, caches its reply
// and never fails; finishIncomingRecording ends the running recording (also when the session ends).
QCoro::Task<CommandReply> runQueuedCommand(WebcamSessionCoordinator &coordinator, CommandRequestDto command);
QCoro::Task<> finishIncomingRecording(WebcamSessionCoordinator &coordinator, QString artifactId,
                                      std::optional<QString> reason = std::nullopt);
