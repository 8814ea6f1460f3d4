/*
 * Asks a peer who it is, over the info and hello routes, and turns a confirmed answer into a
 * Device. Both requests take the same path: build the URL, remember an expected fingerprint for
 * the endpoint, send through the peer client, then let acceptReply() check status, body and
 * fingerprints. What this device says of its name and port is read through ownEndpoint_ at each
 * call, so a change shows in the next request.
 */
#include "net/discovery/discovery_http_client.h"

#include "core/logging.h"
#include "net/api_route.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/peer/peer_urls.h"

#include <QUrlQuery>

namespace {

bool validPort(qint64 port) {
    return port >= 1 && port <= 65535;
}

// Throws for a status outside 200 to 299. Both callers of acceptReply() catch this, so a bad
// status ends as no device.
RegisterDto readRegisterDto(const PeerResponse &response) {
    if (response.status < 200 || response.status > 299)
        throw StateError(QStringLiteral("Unexpected status %1").arg(response.status));
    return RegisterDto::fromJson(decodeJson(QString::fromUtf8(response.body)));
}

} // namespace

Device deviceFromRegisterDto(const RegisterDto &dto, const QString &ip, qint64 defaultPort) {
    // The reported port wins only when in range: a reply that gives 70000, reached on 41291,
    // yields a Device with 41291.
    return Device{
        .ip = ip,
        .port = dto.port && validPort(*dto.port) ? *dto.port : defaultPort,
        .fingerprint = dto.fingerprint,
        .alias = dto.alias,
        .deviceModel = dto.deviceModel,
        .deviceType = dto.deviceType.value_or(DeviceType::unknown),
    };
}

DiscoveryHttpClient::DiscoveryHttpClient(PeerHttpClient &client, PeerFingerprintStore &fingerprints,
                                         LocalDeviceInfo localInfo, QString ownFingerprint,
                                         std::function<OwnEndpoint()> ownEndpoint, NetworkLogSink log)
    : client_(client), fingerprints_(fingerprints), localInfo_(std::move(localInfo)),
      ownFingerprint_(std::move(ownFingerprint)), ownEndpoint_(std::move(ownEndpoint)), log_(std::move(log)) {
}

// A running server's alias and port win over the settings, which may have been changed since it
// started.
RegisterDto DiscoveryHttpClient::buildLocalInfo() const {
    const OwnEndpoint own = ownEndpoint_();
    return RegisterDto{
        .alias = own.serverAlias.value_or(own.settingsAlias),
        .deviceModel = localInfo_.deviceModel,
        .deviceType = DeviceType::mac,
        .fingerprint = ownFingerprint_,
        .port = own.serverPort.value_or(own.settingsPort),
        .version = protocolVersion(),
    };
}

// Does not fall back on the settings as buildLocalInfo() does: without a running server there is
// no port to show.
Device DiscoveryHttpClient::ownDevice() const {
    const OwnEndpoint own = ownEndpoint_();
    return Device{
        .ip = own.localIps.isEmpty() ? QStringLiteral("-") : own.localIps.first(),
        .port = own.serverPort.value_or(-1),
        .fingerprint = ownFingerprint_,
        .alias = own.serverAlias.value_or(QStringLiteral("-")),
        .deviceModel = localInfo_.deviceModel,
        .deviceType = DeviceType::mac,
    };
}

// A fingerprint mismatch returns nullopt, but a bad status or body throws, so this has to be
// called inside a try block.
std::optional<Device> DiscoveryHttpClient::acceptReply(const PeerResponse &response, const QString &ip,
                                                       quint16 port,
                                                       const std::optional<QString> &expectedFingerprint) {
    const RegisterDto reply = readRegisterDto(response);
    if (expectedFingerprint && reply.fingerprint.compare(*expectedFingerprint, Qt::CaseInsensitive) != 0) {
        log_(QStringLiteral("[TCP] Device fingerprint mismatch from ") + ip);
        return std::nullopt;
    }
    // Judged by this reply's own connection: what the endpoint presented earlier or since proves nothing.
    if (!checkPeerFingerprint(response.presentedFingerprint, ip, reply.fingerprint, log_))
        return std::nullopt;
    return deviceFromRegisterDto(reply, ip, port);
}

// The arguments are taken by value because the coroutine outlives the call expression; references
// to a caller's temporaries would dangle after the co_await.
QCoro::Task<std::optional<Device>>
DiscoveryHttpClient::probePeerInfo(bool announce, QString ip, quint16 port,
                                   std::optional<QString> expectedFingerprint) {
    QUrl url = peerUrl(apiRoutePath(ApiRoute::info), ip, port);
    // Stored before the request goes out, so the expectation is already on record while the
    // connection is made.
    if (expectedFingerprint)
        fingerprints_.rememberPeerFingerprint(*expectedFingerprint, ip, port);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("deviceId"), ownFingerprint_);
    if (announce) {
        query.addQueryItem(QStringLiteral("announce"), QStringLiteral("true"));
        // Sent only while a server runs; the settings port is not put in its place.
        if (const auto serverPort = ownEndpoint_().serverPort)
            query.addQueryItem(QStringLiteral("port"), QString::number(*serverPort));
    }
    url.setQuery(query);
    PeerRequest request;
    request.url = url;
    try {
        // acceptReply() uses members after this suspension, so the client object must outlive its
        // pending requests.
        const PeerResponse response = co_await client_.send(request);
        co_return acceptReply(response, ip, port, expectedFingerprint);
    } catch (const std::exception &) {
        co_return std::nullopt; // probes are silent: nobody there is the common case
    }
}

QCoro::Task<std::optional<Device>> DiscoveryHttpClient::sendHello(std::optional<QString> expectedFingerprint,
                                                                  QString ip, quint16 port) {
    const QUrl url = peerUrl(apiRoutePath(ApiRoute::hello), ip, port);
    if (expectedFingerprint)
        fingerprints_.rememberPeerFingerprint(*expectedFingerprint, ip, port);
    const QString endpoint = ip + QLatin1Char(':') + QString::number(port);
    // The body is built inside the try as well, so an exception from buildLocalInfo() also ends as
    // no device. Unlike a probe, a failed hello is logged.
    try {
        log_(QStringLiteral("[TCP] Sending /HELLO to ") + endpoint);
        PeerRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"content-type", "application/json"}};
        request.body = buildLocalInfo().toJsonText().toUtf8();
        const PeerResponse response = co_await client_.send(request);
        co_return acceptReply(response, ip, port, expectedFingerprint);
    } catch (...) {
        log_(QStringLiteral("[TCP] Failed /HELLO to ") + endpoint + QStringLiteral(": ") +
             errorText(std::current_exception()));
        co_return std::nullopt;
    }
}
