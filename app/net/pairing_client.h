#pragma once

#include "core/model/device.h"

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class PeerResponse;

// The requesting side of pairing. Reports only through the screens' messages and the network log.
class PairingClient : public QObject {
    Q_OBJECT
public:
    explicit PairingClient(AppContainer &container) : container_(container) {}
    static std::unique_ptr<PairingClient> create(AppContainer &container) {
        return std::make_unique<PairingClient>(container);
    }

    QCoro::Task<> pairWithDevice(Device device, bool confirm = true);

    // The network log's text for a failed pairing reply: "[status/code] message", "[status] message".
    static QString formatPairingError(int status, const QByteArray &body);

private:
    AppContainer &container_;
};
