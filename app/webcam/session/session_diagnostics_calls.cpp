/*
 * Lets the capture side drive its trace through plain Qt types and a shared pointer that may be
 * null. Each call on an existing trace checks the pointer and forwards, so callers need no check
 * of their own; the rules on repeats and finished traces stay in the functions called.
 */
#include "webcam/session/session_diagnostics_calls.h"

#include "core/app_container.h"
#include "core/frame_stats.h"
#include "net/network_log_notifier.h"
#include "webcam/session/session_diagnostics.h"

namespace {

// An empty map gives empty fields; otherwise the fields are set in ascending key order, the order
// in which QVariantMap iterates.
TraceFields traceFields(const QVariantMap &map) {
    TraceFields fields;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        fields.set(it.key(), it.value());
    return fields;
}

} // namespace

std::shared_ptr<SessionDiagnostics> startCaptureDiagnostics(AppContainer &container, const QString &sessionId,
                                                            const std::optional<QString> &device) {
    return startSessionDiagnostics(&container.get<NetworkLogNotifier>(), sessionId, QStringLiteral("capture"),
                                   device);
}

void diagnosticsStopped(const std::shared_ptr<SessionDiagnostics> &diagnostics, const QString &reason,
                        bool failed) {
    if (diagnostics)
        traceStopped(*diagnostics, reason, failed);
}

void diagnosticsInterrupted(const std::shared_ptr<SessionDiagnostics> &diagnostics, const QString &reason) {
    if (diagnostics)
        recordPreviewInterruption(*diagnostics, reason);
}

void diagnosticsPreviewStarted(const std::shared_ptr<SessionDiagnostics> &diagnostics,
                               const QVariantMap &fields) {
    if (diagnostics)
        recordPreviewStarted(*diagnostics, traceFields(fields));
}

// Stays true through an interruption: it says that video was started at some time, not that it is
// showing now. Without a trace the answer is false.
bool diagnosticsHasStarted(const std::shared_ptr<SessionDiagnostics> &diagnostics) {
    return diagnostics && diagnostics->started;
}

void diagnosticsProfile(const std::shared_ptr<SessionDiagnostics> &diagnostics, const QVariantMap &fields) {
    if (diagnostics)
        emitTraceEvent(*diagnostics, QStringLiteral("profile"), traceFields(fields));
}

bool captureProfilingOn() {
    return captureProfilingEnabled();
}
