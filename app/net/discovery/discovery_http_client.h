#pragma once

#include "core/local_device_info.h"
#include "core/model/device.h"
#include "core/model/register_dto.h"
#include "net/network_log_notifier.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class PeerHttpClient;
class PeerFingerprintStore;
struct PeerResponse;

// The peer's Device from its RegisterDto: its own port when valid, else the one it was reached on.
Device deviceFromRegisterDto(const RegisterDto &dto, const QString &ip, qint64 defaultPort);

// Where this device's own name and port come from: the running server, else the settings.
struct OwnEndpoint {
    std::optional<QString> serverAlias; // none while no server runs
    std::optional<qint64> serverPort;
    QString settingsAlias;
    qint64 settingsPort = 41291;
    QStringList localIps;
};

// The client side of "info" (the probe) and "hello". Neither throws: every failure is no device.
class DiscoveryHttpClient {
public:
    DiscoveryHttpClient(PeerHttpClient &client, PeerFingerprintStore &fingerprints, LocalDeviceInfo localInfo,
                        QString ownFingerprint, std::function<OwnEndpoint()> ownEndpoint, NetworkLogSink log);

    // The body of every hello.
    RegisterDto buildLocalInfo() const;
    // This device as others would see it ("-" and -1 for what is not known yet).
    Device ownDevice() const;

    QCoro::Task<std::optional<Device>> probePeerInfo(bool announce, QString ip, quint16 port,
                                                     std::optional<QString> expectedFingerprint);
    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> expectedFingerprint, QString ip,
                                                 quint16 port);

private:
    // Steps shared by both: the reply's RegisterDto (throws when there is none), fingerprint checks, then
    // the Device.
    std::optional<Device> acceptReply(const PeerResponse &response, const QString &ip, quint16 port,
                                      const std::optional<QString> &expectedFingerprint);

    PeerHttpClient &client_;
    PeerFingerprintStore &fingerprints_;
    LocalDeviceInfo localInfo_;
    QString ownFingerprint_;
    std::function<OwnEndpoint()> ownEndpoint_;
    NetworkLogSink log_;
};
