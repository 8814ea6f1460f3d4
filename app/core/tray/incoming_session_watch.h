#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// What the tray needs of the session coordinator: the incoming session's controller and recording state,
// and the two actions on it. The coordinator implements it.
class IncomingSessionWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The controller's alias, none without an incoming session.
    virtual std::optional<QString> incomingPeer() const = 0;
    // The incoming session's recording state is not idle.
    virtual bool incomingRecording() const = 0;
    virtual QCoro::Task<> stopIncomingRecording() = 0;
    // Ends the incoming session, telling the controller.
    virtual QCoro::Task<> endIncomingSession() = 0;

Q_SIGNALS:
    // After every new state of the coordinator.
    void changed();
};
