/*
 * Holds the session's two state machines as tables, from which the checks decide by lookup, and
 * computes the recording time for a state about to be used. A move to the same state is in neither
 * table, so repeating a phase is refused like any other wrong move.
 */
#include "webcam/session/session_phase_rules.h"

#include "webcam/protocol/webcam_protocol_error.h"

#include <algorithm>

using Phase = WebcamSessionPhase;
using Recording = WebcamRecordingState;

QList<WebcamSessionPhase> sessionPhaseTransitions(WebcamSessionPhase from) {
    switch (from) {
    case Phase::connecting:
        return {Phase::negotiating, Phase::windingDown, Phase::failed};
    case Phase::negotiating:
        return {Phase::previewing, Phase::windingDown, Phase::failed};
    // No direct way to failed once video runs: the session passes through windingDown first, which
    // may still end in failed.
    case Phase::previewing:
        return {Phase::reconnecting, Phase::windingDown};
    case Phase::reconnecting:
        return {Phase::previewing, Phase::windingDown};
    case Phase::windingDown:
        return {Phase::ended, Phase::failed};
    case Phase::ended:
    case Phase::failed:
        return {};
    }
    // Reached only by a value outside the enum; the empty list makes the check refuse every move
    // from it.
    return {};
}

QList<WebcamRecordingState> recordingStateTransitions(WebcamRecordingState from) {
    switch (from) {
    case Recording::idle:
        return {Recording::starting};
    case Recording::starting:
        return {Recording::recording, Recording::idle};
    case Recording::recording:
        return {Recording::stopping};
    case Recording::stopping:
        return {Recording::encoderFinalizing};
    case Recording::encoderFinalizing:
        return {Recording::idle};
    }
    return {};
}

void checkPhaseTransition(WebcamSessionPhase from, WebcamSessionPhase to) {
    if (!sessionPhaseTransitions(from).contains(to))
        throw WebcamProtocolError(409, QStringLiteral("invalid-session-state"));
}

void checkRecordingTransition(WebcamRecordingState from, WebcamRecordingState to) {
    if (!recordingStateTransitions(from).contains(to))
        throw WebcamProtocolError(409, QStringLiteral("invalid-session-state"));
}

// With a start time set, every state but idle is measured, so the time also grows during stopping
// and encoderFinalizing.
WebcamSessionStateDto withRecordingElapsed(const WebcamSessionStateDto &state, UtcTime now) {
    if (!state.recordingStartedAt || state.recordingState == Recording::idle)
        return state;
    WebcamSessionStateDto out = state;
    // Integer division drops the rest: 1999 microseconds give 1 ms. A now before the start gives a
    // negative or zero value, which the clamp turns into 0.
    const qint64 elapsed = (now.micros() - state.recordingStartedAt->micros()) / 1000;
    out.recordingElapsedMs = std::clamp<qint64>(elapsed, 0, maxRecordingDurationMs);
    return out;
}
