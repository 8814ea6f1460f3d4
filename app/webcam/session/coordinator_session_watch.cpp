/*
 * Shows the tray the coordinator's incoming session and passes the tray's two actions on to it.
 * Every coordinator change is relayed as this object's changed signal, after which the getters
 * read the current state anew.
 */
#include "webcam/session/coordinator_session_watch.h"

#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/webcam_session_coordinator.h"

CoordinatorSessionWatch::CoordinatorSessionWatch(WebcamSessionCoordinator &coordinator, QObject *parent)
    : IncomingSessionWatch(parent), coordinator_(&coordinator) {
    connect(&coordinator, &Notifier::changed, this, &IncomingSessionWatch::changed);
}

std::optional<QString> CoordinatorSessionWatch::incomingPeer() const {
    // The QPointer turns null when the coordinator is destroyed, which then reads as no incoming
    // session.
    if (!coordinator_ || !coordinator_->incoming())
        return std::nullopt;
    return coordinator_->incoming()->controller.alias;
}

bool CoordinatorSessionWatch::incomingRecording() const {
    return coordinator_ && coordinator_->incoming() &&
           coordinator_->incoming()->state.recordingState != WebcamRecordingState::idle;
}

QCoro::Task<> CoordinatorSessionWatch::stopIncomingRecording() {
    // Stopping without a coordinator is an error to the caller, whereas ending the session then
    // simply does nothing.
    if (!coordinator_)
        throw WebcamProtocolError(409, QStringLiteral("recording-not-active"));
    co_await coordinator_->stopIncomingRecording();
}

QCoro::Task<> CoordinatorSessionWatch::endIncomingSession() {
    if (coordinator_)
        co_await coordinator_->endIncomingSession(true);
}
