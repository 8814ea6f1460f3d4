/*
 * Builds changed copies of the session values while leaving the old value untouched. Each copyWith
 * copies *this whole, then applies the optionals that are set, so a field with no counterpart in
 * Changes, such as sessionId or runtime, carries over. An unset optional means keep, so emptying a
 * field takes a separate clear flag, which beats a replacement given in the same call.
 */
#include "webcam/session/webcam_sessions_state.h"

IncomingWebcamSession IncomingWebcamSession::copyWith(const Changes &changes) const {
    IncomingWebcamSession next = *this;
    if (changes.state)
        next.state = *changes.state;
    if (changes.cameras)
        next.cameras = *changes.cameras;
    if (changes.commandResults)
        next.commandResults = *changes.commandResults;
    if (changes.clearInterruptedAt)
        next.interruptedAt.reset();
    else if (changes.interruptedAt)
        next.interruptedAt = changes.interruptedAt;
    return next;
}

LocalWebcamSession LocalWebcamSession::copyWith(const Changes &changes) const {
    LocalWebcamSession next = *this;
    // An absent change leaves the field alone, so this cannot empty an optional.
    auto take = [](auto &field, const auto &change) {
        if (change)
            field = *change;
    };
    take(next.cameras, changes.cameras);
    take(next.selectedCameraId, changes.selectedCameraId);
    take(next.selectedCameraName, changes.selectedCameraName);
    take(next.profile, changes.profile);
    take(next.recordingState, changes.recordingState);
    take(next.recordingRecordId, changes.recordingRecordId);
    take(next.recordingStartedAt, changes.recordingStartedAt);
    take(next.recordingElapsedMs, changes.recordingElapsedMs);
    // The list is replaced whole: adding a record means passing the old ids plus the new one.
    take(next.capturedRecordIds, changes.capturedRecordIds);
    take(next.openedRecordId, changes.openedRecordId);
    take(next.previewMirrored, changes.previewMirrored);
    take(next.starting, changes.starting);
    take(next.errorCode, changes.errorCode);
    // Runs after the replacements, so a record id or elapsed time passed in the same call is lost.
    // recordingState is untouched and needs its own change.
    if (changes.clearRecording) {
        next.recordingRecordId.reset();
        next.recordingStartedAt.reset();
        next.recordingElapsedMs = 0;
    }
    if (changes.clearOpenedRecordId)
        next.openedRecordId.reset();
    if (changes.clearErrorCode)
        next.errorCode.reset();
    return next;
}

WebcamSessionsState WebcamSessionsState::copyWith(const Changes &changes) const {
    WebcamSessionsState next = *this;
    if (changes.clearOutgoing)
        next.outgoing.reset();
    else if (changes.outgoing)
        next.outgoing = changes.outgoing;
    if (changes.clearIncoming)
        next.incoming.reset();
    else if (changes.incoming)
        next.incoming = changes.incoming;
    if (changes.clearLocal)
        next.local.reset();
    else if (changes.local)
        next.local = changes.local;
    // Independent of the slots, so one call can clear outgoing and store why it ended.
    if (changes.lastEndedOutgoing)
        next.lastEndedOutgoing = changes.lastEndedOutgoing;
    return next;
}

QSet<QString> WebcamSessionsState::activeSessionFingerprints() const {
    // Compare against these only with lower-cased values: "AB12" and "ab12" give one entry. Empty
    // fingerprints are left out.
    QSet<QString> fingerprints;
    if (outgoing && !outgoing->device.fingerprint.isEmpty())
        fingerprints.insert(outgoing->device.fingerprint.toLower());
    if (incoming && !incoming->controller.fingerprint.isEmpty())
        fingerprints.insert(incoming->controller.fingerprint.toLower());
    return fingerprints;
}
