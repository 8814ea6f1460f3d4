/*
 * Builds and reads the TXT record of the mDNS advertisement and orders a peer's addresses for
 * contact. On the way out, buildIp4TxtValue() prepares the list that buildMdnsTxtRecord() packs;
 * on the way in, parseMdnsTxt() filters the values and rankServiceAddresses() sorts the addresses
 * by scoreAddress(). parseIpv4() decides in both directions what counts as an address.
 */
#include "net/discovery/mdns_records.h"

#include <QRegularExpression>
#include <algorithm>
#include <dns_sd.h>
#include <numeric>
#include <vector>

namespace {

// A fingerprint is a SHA-1 in hex; nothing else is used as a key or sent to a peer.
bool isFingerprint(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    return pattern.match(text).hasMatch();
}

std::optional<QByteArray> txtValue(const QByteArray &record, const char *key) {
    // The library takes a 16-bit length. Without the clamp an oversized record would wrap, 65537
    // bytes becoming 1.
    const auto length = uint16_t(std::min<qsizetype>(record.size(), 0xFFFF));
    if (!TXTRecordContainsKey(length, record.constData(), key))
        return std::nullopt;
    uint8_t valueLength = 0;
    const void *value = TXTRecordGetValuePtr(length, record.constData(), key, &valueLength);
    // The key is there but has no value, which differs from a missing key: a record without "fp"
    // stays valid, while an empty "fp" makes it invalid.
    if (!value)
        return QByteArray();
    return QByteArray(static_cast<const char *>(value), valueLength);
}

bool isPrivate(const std::array<int, 4> &a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

} // namespace

std::optional<std::array<int, 4>> parseIpv4(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts[i];
        // Three digits at most keep toInt() from overflowing, and the digit check below refuses
        // signs and spaces that toInt() would accept. Leading zeros pass and are read as decimal,
        // so "010" is 10.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        out[i] = part.toInt();
        if (out[i] > 255)
            return std::nullopt;
    }
    return out;
}

bool isPrivateIpv4(const QString &text) {
    const auto parts = parseIpv4(text);
    return parts && isPrivate(*parts);
}

QString buildIp4TxtValue(const QStringList &localIps) {
    QString joined;
    for (const QString &ip : localIps) {
        if (!parseIpv4(ip))
            continue;
        const QString next = joined.isEmpty() ? ip : joined + QLatin1Char(',') + ip;
        // With addresses of 15 characters, fifteen take 15 * 15 + 14 = 239 and fit; a sixteenth
        // would make 255, over 251, and ends the list.
        if (next.size() > maxIp4TxtLength)
            break;
        joined = next;
    }
    return joined;
}

QByteArray buildMdnsTxtRecord(const QString &fingerprint, const QString &ip4) {
    QByteArray record;
    auto add = [&record](const QByteArray &key, const QByteArray &value) {
        // A TXT string is a length byte followed by its text, so 255 is the most that byte can
        // count. A 40-digit "fp" gives an entry of 43 and adds 44 bytes.
        const QByteArray entry = (key + '=' + value).left(255);
        record.append(char(entry.size()));
        record.append(entry);
    };
    add("v", mdnsProtocolVersion.toUtf8());
    add("fp", fingerprint.toUtf8());
    if (!ip4.isEmpty())
        add("ip4", ip4.toUtf8());
    return record;
}

MdnsTxt parseMdnsTxt(const QByteArray &record) {
    MdnsTxt txt;
    if (const auto v = txtValue(record, "v"))
        txt.version = QString::fromUtf8(*v);
    if (const auto fp = txtValue(record, "fp")) {
        const QString text = QString::fromUtf8(*fp).trimmed();
        if (isFingerprint(text))
            txt.fingerprint = text;
        else
            txt.valid = false;
    }
    if (const auto ip4 = txtValue(record, "ip4")) {
        for (const QString &entry : QString::fromUtf8(*ip4).split(QLatin1Char(','))) {
            const QString ip = entry.trimmed();
            if (parseIpv4(ip) && !txt.ip4.contains(ip))
                txt.ip4 << ip;
        }
    }
    return txt;
}

int scoreAddress(const QString &candidate, const std::optional<QString> &cachedIp,
                 const QStringList &localIps) {
    if (cachedIp && candidate == *cachedIp)
        return 1000;
    const auto c = parseIpv4(candidate);
    if (c) {
        // This loop runs over the whole list before the two-byte match is tried, so a later local
        // address in the same /24 beats an earlier one that shares only the /16.
        for (int j = 0; j < localIps.size(); ++j) {
            const auto l = parseIpv4(localIps[j]);
            if (l && (*l)[0] == (*c)[0] && (*l)[1] == (*c)[1] && (*l)[2] == (*c)[2])
                return 900 - j;
        }
        for (int j = 0; j < localIps.size(); ++j) {
            const auto l = parseIpv4(localIps[j]);
            if (l && (*l)[0] == (*c)[0] && (*l)[1] == (*c)[1])
                return 700 - j;
        }
        if (isPrivate(*c))
            return 300;
        if ((*c)[0] == 169 && (*c)[1] == 254)
            return 100;
    }
    return 0;
}

QStringList rankServiceAddresses(const MdnsResolvedService &service, const std::optional<QString> &cachedIp,
                                 const QStringList &localIps) {
    QStringList candidates;
    for (const QStringList *list : {&service.txt.ip4, &service.hostAddresses})
        for (const QString &entry : *list) {
            const QString ip = entry.trimmed();
            if (parseIpv4(ip) && !candidates.contains(ip))
                candidates << ip;
        }
    std::vector<int> scores;
    for (const QString &ip : candidates)
        scores.push_back(scoreAddress(ip, cachedIp, localIps));
    std::vector<int> order(candidates.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that equal scores keep the order of collection, "ip4" entries before host
    // addresses. Indexes are sorted so that scores and candidates stay matched.
    std::stable_sort(order.begin(), order.end(), [&scores](int a, int b) { return scores[a] > scores[b]; });
    QStringList ranked;
    for (const int i : order)
        ranked << candidates[i];
    return ranked;
}
