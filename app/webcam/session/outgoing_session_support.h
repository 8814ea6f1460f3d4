#pragma once

// Small helpers shared by the files of the controller side (outgoing_session_*.cpp).
#include "core/cancel_token.h"
#include "core/logging.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QTimer>
#include <chrono>
#include <memory>

namespace outgoing_session {

const Logger &sessionLog();
WebcamProtocolError protocolError(int status, const char *code);
void throwIfCanceled(const CancelToken &cancel);
// Timers are dropped with deleteLater: a timer may be dropped from its own timeout handler.
void dropTimer(std::unique_ptr<QTimer> &timer);
std::unique_ptr<QTimer> makeTimer(std::chrono::milliseconds interval, bool singleShot);

} // namespace outgoing_session
