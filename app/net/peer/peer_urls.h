#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

struct Device;

using PeerHeaders = QList<QPair<QByteArray, QByteArray>>;

// "https://" + ip + ":" + port + routePath; the address is used as given.
QUrl peerUrl(const QString &routePath, const QString &ip, qint64 port);
QUrl deviceUrl(const QString &routePath, const Device &device);

// The headers that authenticate this device on a paired request, in this order: "x-webcam-pair-id" (the
// pair id stored for the peer), "x-webcam-fingerprint" (this device's certificate fingerprint) and, only
// with a token, "authorization": "Bearer " + token.
PeerHeaders peerRequestHeaders(const QString &pairId, const std::optional<QString> &token,
                               const QString &ownFingerprint);
// The same for artifact transfers, which always carry a lease token.
PeerHeaders artifactRequestHeaders(const QString &pairId, const QString &token,
                                   const QString &ownFingerprint);
