#pragma once

#include "core/tray/incoming_session_watch.h"

#include <QPointer>

class WebcamSessionCoordinator;

// The tray's view of the session coordinator: the incoming session's controller and recording state, and
// the tray's two actions on it. The outgoing and local sessions do not concern the tray.
class CoordinatorSessionWatch : public IncomingSessionWatch {
    Q_OBJECT
public:
    explicit CoordinatorSessionWatch(WebcamSessionCoordinator &coordinator, QObject *parent = nullptr);

    std::optional<QString> incomingPeer() const override;
    bool incomingRecording() const override;
    QCoro::Task<> stopIncomingRecording() override;
    QCoro::Task<> endIncomingSession() override;

private:
    QPointer<WebcamSessionCoordinator> coordinator_;
};
