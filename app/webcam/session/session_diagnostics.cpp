/*
 * Keeps the trace of one session's video from "starting" to a final event, and turns its events
 * into lines of the network log. Starts and interruptions alternate: each function checks the
 * flags left by the other and ignores a repeat, so callers may report the same condition more than
 * once. Both also ignore a finished trace.
 */
#include "webcam/session/session_diagnostics.h"

#include "net/network_log_notifier.h"
#include "webcam/session/activity_lines.h"

#include <QPointer>

std::shared_ptr<SessionDiagnostics> startSessionDiagnostics(NetworkLogNotifier *networkLog,
                                                            const QString &sessionId, const QString &role,
                                                            const std::optional<QString> &device,
                                                            TraceOptions options) {
    ActivityTrace::Sink sink = profilingSink(options.profiling);
    QPointer<NetworkLogNotifier> log(networkLog);
    // Shared with the listener, because the formatter needs its state from one event to the next,
    // long after this function has returned.
    auto lineState = std::make_shared<PreviewLineState>();
    ActivityTrace::Listener listener = [log, lineState](const QString &event, const TraceFields &fields) {
        const std::optional<QString> line = formatPreviewLine(*lineState, event, fields);
        // The notifier may be destroyed before the trace; the guarded pointer is then null and the
        // line is dropped.
        if (line && log)
            log->addNetworkLog(*line);
    };
    TraceFields base{{QStringLiteral("session"), sessionId},
                     {QStringLiteral("role"), role},
                     {QStringLiteral("device"), device ? QVariant(*device) : QVariant()}};
    auto diagnostics = std::make_shared<SessionDiagnostics>(
        std::move(sink), QStringLiteral("Preview"), std::move(base), std::move(listener), std::move(options));
    emitTraceEvent(*diagnostics, QStringLiteral("starting"), {{QStringLiteral("generation"), 1}});
    return diagnostics;
}

void recordPreviewStarted(SessionDiagnostics &diagnostics, const TraceFields &extra) {
    if (diagnostics.isFinished() || (diagnostics.started && !diagnostics.interrupted))
        return;
    TraceFields fields{{QStringLiteral("generation"), diagnostics.generation}};
    for (const TraceFields::Entry &entry : extra.entries())
        fields.set(entry.first, entry.second);
    // The name depends on the old value of started, so the flags change only afterwards. A first
    // start gives "started" with generation 1, an interruption raises it to 2, and the next start
    // gives "resumed" with 2.
    emitTraceEvent(diagnostics, diagnostics.started ? QStringLiteral("resumed") : QStringLiteral("started"),
                   fields);
    diagnostics.started = true;
    diagnostics.interrupted = false;
}

void recordPreviewInterruption(SessionDiagnostics &diagnostics, const QString &reason) {
    if (diagnostics.isFinished() || diagnostics.interrupted)
        return;
    diagnostics.interrupted = true;
    // Raised before the event, which thus carries the new number. This also happens before any
    // video was shown: the first start is then still "started", but with generation 2.
    ++diagnostics.generation;
    emitTraceEvent(
        diagnostics, QStringLiteral("interrupted"),
        {{QStringLiteral("generation"), diagnostics.generation}, {QStringLiteral("reason"), reason}});
}

void traceStopped(SessionDiagnostics &diagnostics, const QString &reason, bool failed) {
    finishTrace(diagnostics, failed ? QStringLiteral("failed") : QStringLiteral("stopped"),
                {{QStringLiteral("generation"), diagnostics.generation},
                 {QStringLiteral("reason"), reason},
                 {QStringLiteral("everStarted"), diagnostics.started}});
}
