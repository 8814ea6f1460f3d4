#pragma once

#include "webcam/session/outgoing_sessions.h"

class WebcamSessionCoordinator;

// The outgoing slot as the session coordinator keeps it: its state's outgoing slot and lastEndedOutgoing,
// its busy rule, and its pending start token, which its dispose completes with a reason.
class CoordinatorOutgoingSlot : public OutgoingSlotHost {
public:
    explicit CoordinatorOutgoingSlot(WebcamSessionCoordinator &coordinator);

    const std::optional<OutgoingWebcamSession> &outgoingSession() const override;
    bool otherSessionExists() const override;
    bool busy() const override;
    void setPendingStart(const std::optional<CancelToken> &token) override;
    void publishOutgoing(std::optional<OutgoingWebcamSession> session,
                         std::optional<std::pair<QString, QString>> lastEnded) override;
    void updateLiveKeepAwake() override;
    std::optional<std::pair<QString, QString>> lastEndedOutgoing() const override;
    void interruptIncomingOnNetworkChange() override;

private:
    WebcamSessionCoordinator &coordinator_;
    // Whether the pending start's forwarder may still cancel it.
    std::shared_ptr<bool> pendingActive_;
};

// Makes the server register the controller-session routes at every start (every platform).
void installControllerRoutes(AppContainer &container);
