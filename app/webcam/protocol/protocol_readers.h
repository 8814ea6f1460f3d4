#pragma once

#include "core/model_mapping.h" // Json, EnumNames
#include "core/utc_time.h"
#include "webcam/protocol/format_error.h"

#include <QString>
#include <QStringView>
#include <initializer_list>
#include <string_view>

// The checks every strict protocol reader is built from. Each failure throws FormatError with its fixed
// message; none of them quotes the input.

// A JSON object, returned as it is (keys in their order). "Invalid object".
const Json &requireObject(const Json &value);

// Every required key present, no key outside required and optional. "Invalid object shape".
void requireKeys(const Json &object, std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional = {});

// The value of a key, or null when the key is absent (or the value is no object). keyValue fails with
// "Invalid object shape" where findKey gives null.
const Json *findKey(const Json &object, std::string_view key);
const Json &keyValue(const Json &object, std::string_view key);

// Exactly 32 characters of 0-9 and a-f.
bool isOpaqueId(QStringView value);
bool isOpaqueId(const Json &value);
QString parseOpaqueId(const Json &value);        // "Invalid opaque ID"
QString parseToken(const Json &value);           // "Invalid token"
QString parseDigest(const Json &value);          // "Invalid digest": 64 characters of 0-9 and a-f
QString parseStableErrorCode(const Json &value); // "Invalid stable error"
bool readBool(const Json &value);                // "Invalid boolean"

// A whole JSON number (5 and 5.0 both read as 5) within min..max: "Invalid integer" for anything that
// is not a whole number, "Integer outside bounds" outside the range.
qint64 readBoundedInt(const Json &value, qint64 min, qint64 max);

// Text of at most max code points, empty only when allowed, with no code point below 32 and none equal
// to 127. "Invalid bounded text".
QString readBoundedText(const Json &value, int max, bool allowEmpty = false);

// The canonical UTC form: "2026-03-01T08:05:09.120Z", with three more fraction digits only when the
// microseconds are not zero; years outside -9999..9999 with a sign and six digits.
QString formatUtcTimestamp(UtcTime time);
// Only text that formatUtcTimestamp writes. "Invalid timestamp" for a value that is not text, "Invalid UTC
// timestamp" for any other text.
UtcTime parseUtcTimestamp(const Json &value);

// Case-sensitive wire name of the enum. "Invalid enum"
[[noreturn]] void throwInvalidEnum();
template <MappedEnum E> E parseEnumByName(const Json &value) {
    if (!value.is_string())
        throwInvalidEnum();
    const std::string &text = value.get_ref<const std::string &>();
    const auto &names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (text == names[i])
            return static_cast<E>(i);
    throwInvalidEnum();
}

// The wire name of an enum value.
template <MappedEnum E> Json enumJson(E value) {
    return Json(EnumNames<E>::names[static_cast<size_t>(value)]);
}

inline Json textJson(const QString &text) {
    return Json(text.toStdString());
}
