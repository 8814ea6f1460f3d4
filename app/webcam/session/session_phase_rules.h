#pragma once

#include "core/utc_time.h"
#include "webcam/protocol/session_state_records.h"

#include <QList>

// The only moves of a session's phase and of its recording state; the capture device is the one writer of
// both and refuses every other move.
QList<WebcamSessionPhase> sessionPhaseTransitions(WebcamSessionPhase from);
QList<WebcamRecordingState> recordingStateTransitions(WebcamRecordingState from);

// Each fails with 409 "invalid-session-state" when the table does not allow the move.
void checkPhaseTransition(WebcamSessionPhase from, WebcamSessionPhase to);
void checkRecordingTransition(WebcamRecordingState from, WebcamRecordingState to);

// The state with recordingElapsedMs measured up to now (whole milliseconds, clamped to 0..30 min) while a
// recording runs; otherwise the state as it is. The revision stays.
WebcamSessionStateDto withRecordingElapsed(const WebcamSessionStateDto &state, UtcTime now = UtcTime::now());
