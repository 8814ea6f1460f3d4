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
    if (changes.lastEndedOutgoing)
        next.lastEndedOutgoing = changes.lastEndedOutgoing;
    return next;
}
