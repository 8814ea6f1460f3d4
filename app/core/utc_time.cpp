#include "core/utc_time.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>
#include <limits>

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

QString fractionText(int64_t subSecondMicros) {
    const int64_t ms = subSecondMicros / 1000;
    const int64_t us = subSecondMicros % 1000;
    QString out = QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0'));
    if (us != 0)
        out += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return out;
}

} // namespace

UtcTime UtcTime::now() {
    using namespace std::chrono;
    return UtcTime(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

UtcTime UtcTime::fromDateTime(const QDateTime &dt) {
    return fromMillis(dt.toMSecsSinceEpoch());
}

int64_t UtcTime::millis() const {
    return floorDiv(us_, 1000);
}

QDateTime UtcTime::toDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::utc());
}

QString UtcTime::toIso() const {
    const QDateTime dt = toDateTime();
    const int64_t sub = us_ - floorDiv(us_, 1000000) * 1000000;
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) + fractionText(sub) + QLatin1Char('Z');
}

QString UtcTime::toLocalText() const {
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(millis()).toLocalTime();
    const int64_t sub = us_ - floorDiv(us_, 1000000) * 1000000;
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")) + fractionText(sub);
}

std::optional<UtcTime> UtcTime::parseIso(QStringView text) {
    return parseIso(text, QTimeZone::systemTimeZone());
}

namespace {

// The instant at which the zone's clocks show the given wall-clock time, in seconds since the epoch.
// A time skipped by a change to summer time is read with the offset before the change (02:30 on a night
// that jumps from 02:00 to 03:00 is 03:30 of the new time); a time that occurs twice in autumn is the
// first of the two.
int64_t wallClockToEpochSeconds(QDate date, int64_t daySeconds, const QTimeZone &zone) {
    const int64_t wall = QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() + daySeconds;
    const auto offsetAt = [&zone](int64_t seconds) {
        return int64_t(zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())));
    };
    // Zones change their offset at most once within a day: the offsets a day either side are the only
    // candidates.
    const int64_t before = offsetAt(wall - 86400);
    const int64_t after = offsetAt(wall + 86400);
    std::optional<int64_t> earliest;
    for (const int64_t offset : {before, after}) {
        const int64_t instant = wall - offset;
        if (offsetAt(instant) == offset && (!earliest || instant < *earliest))
            earliest = instant;
    }
    return earliest ? *earliest : wall - before;
}

} // namespace

std::optional<UtcTime> UtcTime::parseIso(QStringView text, const QTimeZone &localZone) {
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[Tt ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?)"
        R"(([zZ]|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const auto m = re.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (hour > 24 || minute > 59 || second > 59)
        return std::nullopt;
    int64_t fractionMicros = 0;
    if (!m.captured(7).isEmpty()) {
        QString digits = m.captured(7).left(6);
        while (digits.size() < 6)
            digits += QLatin1Char('0');
        fractionMicros = digits.toLongLong();
    }
    const QString zone = m.captured(8);
    // Six-digit years reach past what microseconds since the epoch can hold.
    constexpr int64_t maxMicros = std::numeric_limits<int64_t>::max();
    // Hour 24 is the end of the day; carry it into the next date.
    const int64_t daySeconds = int64_t(hour) * 3600 + minute * 60 + second;
    if (zone.isEmpty()) {
        // Wall-clock time of the local zone: on the days the clocks change, the offset differs from the
        // one at midnight, so the time goes through the zone as a whole.
        const int64_t seconds = wallClockToEpochSeconds(date, daySeconds, localZone);
        if (seconds > maxMicros / 1000000 - 1 || seconds < -maxMicros / 1000000 + 1)
            return std::nullopt;
        return UtcTime(seconds * 1000000 + fractionMicros);
    }
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int oh = digits.left(2).toInt();
        const int om = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    }
    const QDateTime utcMidnight(date, QTime(0, 0), QTimeZone::utc());
    const int64_t seconds = utcMidnight.toSecsSinceEpoch() + daySeconds - offsetSeconds;
    if (seconds > maxMicros / 1000000 - 1 || seconds < -maxMicros / 1000000 + 1)
        return std::nullopt;
    return UtcTime(seconds * 1000000 + fractionMicros);
}

std::optional<UtcTime> UtcTime::parseCanonical(QStringView text) {
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"));
    if (!re.match(text.toString()).hasMatch())
        return std::nullopt;
    auto parsed = parseIso(text);
    // Round trip rejects what only looks canonical (a zero microsecond part written out, day 31 of June).
    if (!parsed || parsed->toIso() != text)
        return std::nullopt;
    return parsed;
}

size_t qHash(UtcTime t, size_t seed) noexcept {
    return ::qHash(t.micros(), seed);
}
