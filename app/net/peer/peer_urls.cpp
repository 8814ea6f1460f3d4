/*
 * Builds the addresses and identifying headers for requests to a peer; the device and artifact
 * variants forward to the general ones, so URL shape and header order are each decided in one
 * place.
 */
#include "net/peer/peer_urls.h"

#include "core/model/device.h"

QUrl peerUrl(const QString &routePath, const QString &ip, qint64 port) {
    return QUrl(QStringLiteral("https://") + ip + QLatin1Char(':') + QString::number(port) + routePath,
                QUrl::StrictMode);
}

QUrl deviceUrl(const QString &routePath, const Device &device) {
    return peerUrl(routePath, device.ip, device.port);
}

PeerHeaders peerRequestHeaders(const QString &pairId, const std::optional<QString> &token,
                               const QString &ownFingerprint) {
    PeerHeaders headers{
        {QByteArrayLiteral("x-webcam-pair-id"), pairId.toUtf8()},
        {QByteArrayLiteral("x-webcam-fingerprint"), ownFingerprint.toUtf8()},
    };
    // Tests for presence, not content: an empty token still adds the header.
    if (token)
        headers.append({QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    return headers;
}

PeerHeaders artifactRequestHeaders(const QString &pairId, const QString &token,
                                   const QString &ownFingerprint) {
    return peerRequestHeaders(pairId, token, ownFingerprint);
}
