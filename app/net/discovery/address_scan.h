#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// IPv4 address text as a number: four dotted integers 0 to 255; nothing for anything else.
std::optional<quint32> ipv4ToInt(const QString &text);
QString intToIpv4(quint32 value);

// The most addresses one configured range may hold; a larger range is refused (logged) as no range.
inline constexpr quint32 maxRangeSize = 65536;

// "a.b.c.d-e.f.g.h" or "a.b.c.d-h" (the last byte only) as [start, end]; nothing when malformed, when a
// part is outside 0..255, when the end lies below the start or when the range is too large.
std::optional<std::pair<quint32, quint32>> parseIpRange(const QString &text);
// False for an unparsable address and for one whose last byte is 0 or 255.
bool isScannableHost(const QString &ip);
// For each /24, the first of the addresses in it, in order of first appearance.
QStringList groupBySubnet(const QStringList &addresses);
