#pragma once

#include "webcam/session/activity_trace.h"

#include <optional>

// The "Preview" trace of one session: whether video was shown, whether it is interrupted, and the
// generation, which every interruption raises.
class SessionDiagnostics : public ActivityTrace {
public:
    using ActivityTrace::ActivityTrace;

    bool started = false;
    bool interrupted = false;
    int generation = 1;
};

// role: "capture", "controller" or "local"; device: the other device's alias. Emits "starting" at once.
std::shared_ptr<SessionDiagnostics> startSessionDiagnostics(NetworkLogNotifier *networkLog,
                                                            const QString &sessionId, const QString &role,
                                                            const std::optional<QString> &device,
                                                            TraceOptions options = {});

// extra names what proved the video ("basis") and its "size" ("1280x720") where known.
void recordPreviewStarted(SessionDiagnostics &diagnostics, const TraceFields &extra = {});
void recordPreviewInterruption(SessionDiagnostics &diagnostics, const QString &reason);
// The final event: "failed" when failed, else "stopped".
void traceStopped(SessionDiagnostics &diagnostics, const QString &reason, bool failed = false);
