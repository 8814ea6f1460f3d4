#include "webcam/session/session_diagnostics_calls.h"

#include "core/logging.h"

namespace {

// Until the activity traces exist a session runs without one; said once per process.
void sayNotBuilt() {
    static bool said = false;
    if (said)
        return;
    said = true;
    Logger(QStringLiteral("WebcamSession")).info(QStringLiteral("Session activity traces are not built yet"));
}

} // namespace

std::shared_ptr<SessionDiagnostics> startCaptureDiagnostics(AppContainer &, const QString &,
                                                            const std::optional<QString> &) {
    sayNotBuilt();
    return nullptr;
}

void diagnosticsStopped(const std::shared_ptr<SessionDiagnostics> &, const QString &, bool) {}
void diagnosticsInterrupted(const std::shared_ptr<SessionDiagnostics> &, const QString &) {}
void diagnosticsPreviewStarted(const std::shared_ptr<SessionDiagnostics> &, const QVariantMap &) {}
bool diagnosticsHasStarted(const std::shared_ptr<SessionDiagnostics> &) {
    return false;
}
void diagnosticsProfile(const std::shared_ptr<SessionDiagnostics> &, const QVariantMap &) {}
bool captureProfilingOn() {
    return qgetenv("WEBCAM_CAPTURE_PROFILE") == "1";
}
