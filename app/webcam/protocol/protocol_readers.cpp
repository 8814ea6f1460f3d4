/*
 * Checks single JSON values and converts them to typed ones, as the steps from which record
 * parsers are composed. A failed check throws FormatError with a fixed message, except in the
 * helpers that answer with false or null. Text is checked on the UTF-8 bytes the JSON string holds
 * and becomes a QString only after it has passed. A timestamp is read by computing its instant,
 * formatting that again and comparing the two texts, so formatUtcTimestamp alone defines the
 * accepted spelling.
 */
#include "webcam/protocol/protocol_readers.h"

#include "webcam/protocol/stable_error_codes.h"
#include "webcam/protocol/tokens.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void fail(const char *message) {
    throw FormatError(QString::fromLatin1(message));
}

// Null for a value that is not a string, so callers can test type and content in one condition.
// The pointer leads into the value and must not outlive it.
const std::string *textOf(const Json &value) {
    return value.is_string() ? value.get_ptr<const std::string *>() : nullptr;
}

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isLowerHexOfLength(std::string_view text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), isLowerHex);
}

// Decodes one UTF-8 sequence at text[i]; -1 for a malformed, overlong or surrogate sequence.
int32_t nextCodePoint(std::string_view text, size_t &i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    int32_t cp = 0;
    // The smallest code point that needs this many bytes. A lower result is overlong: C0 80
    // decodes to 0, but two bytes must give at least 0x80.
    int32_t min = 0;
    if ((b0 & 0xe0) == 0xc0) {
        length = 2, cp = b0 & 0x1f, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        length = 3, cp = b0 & 0x0f, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // Must precede the loop, or a sequence cut off at the end would be read past the text.
    if (i + size_t(length) > text.size())
        return -1;
    for (int k = 1; k < length; ++k) {
        const unsigned char b = byte(i + size_t(k));
        if ((b & 0xc0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return -1;
    // The index moves only on success. After -1 it stands still, so a caller has to stop instead
    // of looping on.
    i += size_t(length);
    return cp;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (valid for any year an int64 holds).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last, and grouped into eras of 400
    // years or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t &y, int64_t &m, int64_t &d) {
    z += 719468;
    // For negative z the shift by 146096 makes the division round down, so doe stays within
    // 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

// Rounds down where C++ division rounds toward zero. One microsecond before 1970, -1 / 86400000000
// is 0 in C++ but -1 here, the previous day.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Expects a value that is not negative, since the zeros go in front of any sign. A value wider
// than width keeps all its digits.
std::string padded(int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (int(digits.size()) < width)
        digits.insert(0, size_t(width) - digits.size(), '0');
    return digits;
}

// Reads exactly count ASCII digits at text[i].
bool readDigits(std::string_view text, size_t &i, size_t count, int64_t &out) {
    if (i + count > text.size())
        return false;
    out = 0;
    for (size_t k = 0; k < count; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    i += count;
    return true;
}

bool expect(std::string_view text, size_t &i, char c) {
    if (i >= text.size() || text[i] != c)
        return false;
    ++i;
    return true;
}

// The instant a text in the canonical layout names; nothing when the layout or a field is wrong. Whether
// the text is the canonical spelling of that instant is checked by writing it again.
std::optional<int64_t> timestampMicros(std::string_view text) {
    size_t i = 0;
    int sign = 1;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        sign = text[0] == '-' ? -1 : 1;
        ++i;
    }
    // The search starts behind the sign, so a leading minus is not taken for the dash after the
    // year.
    const size_t dash = text.find('-', i);
    if (dash == std::string_view::npos || (dash - i != 4 && dash - i != 6))
        return std::nullopt;
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    if (!readDigits(text, i, dash - i, year) || !expect(text, i, '-') || !readDigits(text, i, 2, month) ||
        !expect(text, i, '-') || !readDigits(text, i, 2, day) || !expect(text, i, 'T') ||
        !readDigits(text, i, 2, hour) || !expect(text, i, ':') || !readDigits(text, i, 2, minute) ||
        !expect(text, i, ':') || !readDigits(text, i, 2, second) || !expect(text, i, '.'))
        return std::nullopt;
    // What remains besides the closing Z. With nothing left the unsigned subtraction wraps to a
    // huge number, which is neither 3 nor 6 and is refused.
    const size_t fractionDigits = text.size() - i - 1;
    if ((fractionDigits != 3 && fractionDigits != 6) || !readDigits(text, i, fractionDigits, fraction) ||
        !expect(text, i, 'Z') || i != text.size())
        return std::nullopt;
    // Three digits are milliseconds: .120 becomes 120000 microseconds.
    if (fractionDigits == 3)
        fraction *= 1000;
    year *= sign;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested first because it indexes monthDays.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    int64_t micros = 0;
    // Six-digit years go beyond the roughly 292000 years either side of 1970 that 64-bit
    // microseconds can hold, so both steps check for overflow.
    if (__builtin_mul_overflow(seconds, int64_t(1000000), &micros) ||
        __builtin_add_overflow(micros, fraction, &micros))
        return std::nullopt;
    return micros;
}

} // namespace

// Returns the argument itself, not a copy, so the reference is valid only as long as the caller's
// value.
const Json &requireObject(const Json &value) {
    if (!value.is_object())
        fail("Invalid object");
    // The decoder only produces text keys; "Invalid object key" has nothing left to catch here.
    return value;
}

// The first pass refuses members that are not listed, the second looks for missing required keys.
// Values are not examined: a required key holding null passes here and is left to its value's
// reader.
void requireKeys(const Json &object, std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
    requireObject(object);
    const auto listed = [](std::initializer_list<std::string_view> keys, std::string_view key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    for (const auto &member : *object.get_ptr<const Json::object_t *>())
        if (!listed(required, member.first) && !listed(optional, member.first))
            fail("Invalid object shape");
    for (std::string_view key : required)
        if (!findKey(object, key))
            fail("Invalid object shape");
}

// The result points into the object, so it must not be used after the object changes or goes away.
const Json *findKey(const Json &object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    for (const auto &member : *object.get_ptr<const Json::object_t *>())
        if (member.first == key)
            return &member.second;
    return nullptr;
}

const Json &keyValue(const Json &object, std::string_view key) {
    const Json *value = findKey(object, key);
    if (!value)
        fail("Invalid object shape");
    return *value;
}

bool isOpaqueId(QStringView value) {
    if (value.size() != 32)
        return false;
    // The ASCII test has to come first: narrowing to char drops the high byte, and U+0130 would
    // pass as the digit 0.
    return std::all_of(value.begin(), value.end(),
                       [](QChar c) { return c.unicode() < 0x80 && isLowerHex(char(c.unicode())); });
}

bool isOpaqueId(const Json &value) {
    const std::string *text = textOf(value);
    return text && isLowerHexOfLength(*text, 32);
}

QString parseOpaqueId(const Json &value) {
    if (!isOpaqueId(value))
        fail("Invalid opaque ID");
    return QString::fromStdString(value.get_ref<const std::string &>());
}

QString parseToken(const Json &value) {
    const std::string *text = textOf(value);
    if (!text || !isValidToken(std::string_view(*text)))
        fail("Invalid token");
    return QString::fromStdString(*text);
}

QString parseDigest(const Json &value) {
    const std::string *text = textOf(value);
    if (!text || !isLowerHexOfLength(*text, 64))
        fail("Invalid digest");
    return QString::fromStdString(*text);
}

QString parseStableErrorCode(const Json &value) {
    const std::string *text = textOf(value);
    if (!text || !isStableErrorCode(std::string_view(*text)))
        fail("Invalid stable error");
    return QString::fromStdString(*text);
}

bool readBool(const Json &value) {
    if (!value.is_boolean())
        fail("Invalid boolean");
    return value.get<bool>();
}

qint64 readBoundedInt(const Json &value, qint64 min, qint64 max) {
    // Unsigned comes first because is_number_integer is also true for unsigned values.
    if (value.is_number_unsigned()) {
        const auto v = value.get<Json::number_unsigned_t>();
        // Compared as unsigned before the casts, since 2^63 would turn negative as a qint64 and
        // could slip under max.
        if (v > Json::number_unsigned_t(std::numeric_limits<qint64>::max()) || qint64(v) < min ||
            qint64(v) > max)
            fail("Integer outside bounds");
        return qint64(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<Json::number_integer_t>();
        if (v < min || v > max)
            fail("Integer outside bounds");
        return v;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Infinity equals its own truncation, so it needs the separate finiteness test. 5.0 passes
        // and 5.5 fails.
        if (!std::isfinite(v) || std::trunc(v) != v)
            fail("Invalid integer");
        // Bounds are far inside the range where doubles hold whole numbers exactly.
        if (v < double(min) || v > double(max))
            fail("Integer outside bounds");
        return qint64(v);
    }
    fail("Invalid integer");
}

QString readBoundedText(const Json &value, int max, bool allowEmpty) {
    const std::string *text = textOf(value);
    if (!text)
        fail("Invalid bounded text");
    const std::string_view bytes(*text);
    if (bytes.empty() && !allowEmpty)
        fail("Invalid bounded text");
    int count = 0;
    for (size_t i = 0; i < bytes.size();) {
        const int32_t cp = nextCodePoint(bytes, i);
        // The test below 32 also catches the -1 of a malformed sequence. The count is in code
        // points, not bytes, so a two-byte letter counts once, and exactly max of them still pass.
        if (cp < 32 || cp == 127 || ++count > max)
            fail("Invalid bounded text");
    }
    return QString::fromStdString(*text);
}

QString formatUtcTimestamp(UtcTime time) {
    // Flooring keeps the time of day positive before 1970: -1 gives day -1 and 86399999999
    // microseconds into it, written as 1969-12-31T23:59:59.999999Z.
    const int64_t us = time.micros();
    const int64_t days = floorDiv(us, 86400000000LL);
    // In 128 bits: at the very ends of the range the day's start lies outside 64 bits.
    const int64_t dayMicros = int64_t(__int128(us) - __int128(days) * 86400000000LL);
    int64_t y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    // Year 12000 is written as +012000 and year -5 as -0005; the sign is put first and padded gets
    // the magnitude.
    const bool fourDigits = y >= -9999 && y <= 9999;
    // Appended, not concatenated with a literal: g++ 12 at -O3 warns falsely on the latter.
    std::string out = y < 0 ? "-" : fourDigits ? "" : "+";
    out += padded(y < 0 ? -y : y, fourDigits ? 4 : 6);
    const int64_t secondOfDay = dayMicros / 1000000;
    const int64_t subSecond = dayMicros % 1000000;
    out += '-' + padded(m, 2) + '-' + padded(d, 2) + 'T' + padded(secondOfDay / 3600, 2) + ':' +
           padded(secondOfDay / 60 % 60, 2) + ':' + padded(secondOfDay % 60, 2) + '.' +
           padded(subSecond / 1000, 3);
    if (subSecond % 1000 != 0)
        out += padded(subSecond % 1000, 3);
    out += 'Z';
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

UtcTime parseUtcTimestamp(const Json &value) {
    const std::string *text = textOf(value);
    if (!text)
        fail("Invalid timestamp");
    const auto micros = timestampMicros(*text);
    if (!micros)
        fail("Invalid UTC timestamp");
    const UtcTime time = UtcTime::fromMicros(*micros);
    // Refuses other spellings of a valid instant that timestampMicros lets through: .120000Z has
    // to be .120Z, and the years +2026 and -0000 have to be 2026 and 0000.
    if (formatUtcTimestamp(time).toStdString() != *text)
        fail("Invalid UTC timestamp");
    return time;
}

// Gives the enum template in the header a way to reach the file-local fail.
void throwInvalidEnum() {
    fail("Invalid enum");
}
