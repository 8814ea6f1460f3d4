#pragma once

#include <QVariant>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// Numbers arrive from GStreamer structures and the capture channel as QVariants of many widths.
inline bool isIntegerVariant(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

inline bool isFloatVariant(const QVariant &value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The value of an integer variant when it lies within min..max; nothing for any other variant, and for
// an unsigned value past qint64, which toLongLong() would wrap to a negative number.
inline std::optional<qint64> integerVariantIn(const QVariant &value, qint64 min, qint64 max) {
    if (!isIntegerVariant(value))
        return std::nullopt;
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong u = value.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
    }
    const qint64 v = value.toLongLong();
    if (v < min || v > max)
        return std::nullopt;
    return v;
}

// A number truncated toward zero when the result lies within min..max; nothing for NaN, the infinities
// and values past the range (converting those to an integer type is undefined behaviour).
inline std::optional<qint64> truncatedIn(double number, qint64 min, qint64 max) {
    if (!std::isfinite(number))
        return std::nullopt;
    const double whole = std::trunc(number);
    // -2^63 and 2^63 are exact doubles; every double strictly between them converts exactly.
    constexpr double lowest = -9223372036854775808.0;
    constexpr double pastHighest = 9223372036854775808.0;
    if (whole < lowest || whole >= pastHighest)
        return std::nullopt;
    const qint64 v = qint64(whole);
    if (v < min || v > max)
        return std::nullopt;
    return v;
}
