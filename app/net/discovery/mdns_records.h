#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The service this app advertises and browses for.
inline const QString mdnsServiceType = QStringLiteral("_orvane-lumvx._tcp");
inline const QString mdnsProtocolVersion = QStringLiteral("W10");

// The joined "ip4" value stays within one TXT string together with "ip4=".
constexpr int maxIp4TxtLength = 251;

// Four decimal parts 0..255 ("10.0.0.1"); nothing for anything else.
std::optional<std::array<int, 4>> parseIpv4(const QString &text);

// 10/8, 172.16/12 or 192.168/16.
bool isPrivateIpv4(const QString &text);

// The local IPv4 addresses joined by ",", in order, up to the first one that would pass maxIp4TxtLength.
QString buildIp4TxtValue(const QStringList &localIps);

// The TXT record of the advertisement: "v", "fp" and "ip4" (left out when empty).
QByteArray buildMdnsTxtRecord(const QString &fingerprint, const QString &ip4);

// What a peer's TXT record says, after validation. A peer may send anything: a value that does not have
// its expected form counts as absent, except for "fp", whose malformed value makes the service invalid.
struct MdnsTxt {
    std::optional<QString> version;
    std::optional<QString> fingerprint;
    QStringList ip4; // valid dotted IPv4 entries only, without duplicates
    bool valid = true;
};
MdnsTxt parseMdnsTxt(const QByteArray &record);

// A resolved service as the browser reports it.
struct MdnsResolvedService {
    QString name;
    int port = 0;
    MdnsTxt txt;
    QStringList hostAddresses; // looked up only when "ip4" has no usable entry
};

// Higher is tried first.
int scoreAddress(const QString &candidate, const std::optional<QString> &cachedIp,
                 const QStringList &localIps);

// The candidate addresses of a service, best first: "ip4" entries, then the host addresses.
QStringList rankServiceAddresses(const MdnsResolvedService &service, const std::optional<QString> &cachedIp,
                                 const QStringList &localIps);
