#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class AppContainer;
class SessionDiagnostics;

// The session's "Preview" trace as the capture side drives it. Every call accepts a session without a
// trace (null) and then does nothing.
std::shared_ptr<SessionDiagnostics> startCaptureDiagnostics(AppContainer &container, const QString &sessionId,
                                                            const std::optional<QString> &device);
void diagnosticsStopped(const std::shared_ptr<SessionDiagnostics> &diagnostics, const QString &reason,
                        bool failed);
void diagnosticsInterrupted(const std::shared_ptr<SessionDiagnostics> &diagnostics, const QString &reason);
void diagnosticsPreviewStarted(const std::shared_ptr<SessionDiagnostics> &diagnostics,
                               const QVariantMap &fields);
bool diagnosticsHasStarted(const std::shared_ptr<SessionDiagnostics> &diagnostics);
void diagnosticsProfile(const std::shared_ptr<SessionDiagnostics> &diagnostics, const QVariantMap &fields);
bool captureProfilingOn();
