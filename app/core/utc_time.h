#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <compare>
#include <cstdint>
#include <optional>

// An instant with microsecond precision (QDateTime stops at milliseconds). Stored as microseconds since
// the Unix epoch, UTC; local time only appears when formatting or parsing zone-less text.
class UtcTime {
public:
    constexpr UtcTime() = default;
    static constexpr UtcTime fromMicros(int64_t us) { return UtcTime(us); }
    static constexpr UtcTime fromMillis(int64_t ms) { return UtcTime(ms * 1000); }
    static UtcTime now();
    static UtcTime fromDateTime(const QDateTime &dt);

    constexpr int64_t micros() const { return us_; }
    // Milliseconds since the epoch, rounded toward negative infinity.
    int64_t millis() const;
    QDateTime toDateTime() const;

    // "2024-03-05T09:00:00.000Z", with three more digits only when the microseconds are not zero.
    QString toIso() const;
    // The same text in local time without a zone: "2024-03-05 10:00:00.000" (+ microseconds when not zero).
    QString toLocalText() const;

    // Accepts ISO-8601 dates and date-times; with an offset or "Z" the offset applies, without one the
    // text is wall-clock time of the system's zone (of localZone).
    static std::optional<UtcTime> parseIso(QStringView text);
    static std::optional<UtcTime> parseIso(QStringView text, const QTimeZone &localZone);
    // Accepts only the exact form that toIso() writes.
    static std::optional<UtcTime> parseCanonical(QStringView text);

    UtcTime addMicros(int64_t us) const { return UtcTime(us_ + us); }
    UtcTime addMillis(int64_t ms) const { return UtcTime(us_ + ms * 1000); }

    friend constexpr auto operator<=>(UtcTime, UtcTime) = default;

private:
    constexpr explicit UtcTime(int64_t us) : us_(us) {}
    int64_t us_ = 0;
};

size_t qHash(UtcTime t, size_t seed = 0) noexcept;
