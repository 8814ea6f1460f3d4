/*
 * Converts between JSON and model values and provides text and hash forms for some of them.
 * ModelReader wraps one JSON object: its getters find a key, pass the value to a conversion in the
 * mapping namespace and turn a failed one into a MappingError that names the class and key path.
 * The conversions are lenient about the JSON type and signal failure with an empty optional.
 * decodeJson and encodeJson are the step between text and JSON.
 */
#include "core/model_mapping.h"

#include <QColor>
#include <QRegularExpression>
#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <limits>

namespace mapping {

QString toTextValue(double v) {
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // which fits the buffer easily. 2.0 comes out as "2" and gets ".0" below, so it still looks
    // like a double; "1e+30" stays as it is.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString toTextValue(UtcTime v) {
    return v.toIso().replace(QLatin1Char('T'), QLatin1Char(' '));
}

Json toJsonValue(const QColor &v) {
    // Written as an unsigned ARGB number: opaque black, 0xff000000, becomes 4278190080 and not a
    // negative value.
    return qint64(quint32(v.rgba()));
}

QString toTextValue(const QColor &v) {
    return QStringLiteral("Color(0x%1)").arg(quint32(v.rgba()), 8, 16, QLatin1Char('0'));
}

size_t hashValue(const QColor &v, size_t seed) {
    // Equal colours have equal 64-bit components, so those stand in for the colour.
    return qHash(quint64(v.rgba64()), seed);
}

// Never refuses a value: 5 becomes "5", true becomes "true", and an object or list becomes its
// JSON text.
QString stringFrom(const Json &v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_float())
        return toTextValue(v.get<double>());
    return QString::fromStdString(v.dump());
}

namespace {

// The bound lies just below 2^63, about 9.223e18, so llround is not called with a value it cannot
// represent.
std::optional<qint64> roundToInt(double d) {
    // Halves away from zero; values beyond 64 bits cannot be an integer field.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return qint64(std::llround(d));
}

} // namespace

std::optional<qint64> intFrom(const Json &v) {
    // Must come before the next test, because is_number_integer() is also true for unsigned
    // numbers.
    if (v.is_number_unsigned()) {
        // Above the qint64 range: would wrap to a negative number.
        const uint64_t u = v.get<uint64_t>();
        return u <= uint64_t(std::numeric_limits<qint64>::max()) ? std::optional(qint64(u)) : std::nullopt;
    }
    if (v.is_number_integer())
        return qint64(v.get<int64_t>());
    if (v.is_number_float())
        return roundToInt(v.get<double>());
    if (v.is_string()) {
        const QString text = QString::fromStdString(v.get<std::string>()).trimmed();
        bool ok = false;
        // Tried before the double route because a double cannot hold every 64-bit integer:
        // 9007199254740993 would lose its last digit. " 42 " gives 42, and "2.5" falls through to
        // rounding and gives 3.
        const qint64 asInt = text.toLongLong(&ok);
        if (ok)
            return asInt;
        // Only plain decimal numbers; QString::toDouble would also take "inf" and "nan".
        static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
        if (!number.match(text).hasMatch())
            return std::nullopt;
        const double d = text.toDouble(&ok);
        return ok ? roundToInt(d) : std::nullopt;
    }
    return std::nullopt;
}

// Has no failure result: any nonzero number is true, but of the strings only "true" is, so "1"
// gives false.
bool boolFrom(const Json &v) {
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    return stringFrom(v) == QLatin1String("true");
}

std::optional<UtcTime> timeFrom(const Json &v) {
    if (v.is_string())
        return UtcTime::parseIso(QString::fromStdString(v.get<std::string>()));
    // A bare number is taken as milliseconds, with fractions rounded.
    if (v.is_number()) {
        const auto ms = v.is_number_float() ? roundToInt(v.get<double>()) : intFrom(v);
        // Beyond this the microseconds overflow.
        constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
        if (!ms || *ms > limit || *ms < -limit)
            return std::nullopt;
        return UtcTime::fromMillis(*ms);
    }
    return std::nullopt;
}

} // namespace mapping

ModelReader::ModelReader(const Json &json, const char *className, QString path)
    : json_(json), className_(className), path_(std::move(path)) {
    if (!json_.is_object())
        throw MappingError(QStringLiteral("%1: %2not a JSON object")
                               .arg(QString::fromLatin1(className_),
                                    path_.isEmpty() ? QString() : path_ + QStringLiteral(": ")));
}

// Always throws; the getters rely on that when they dereference an optional right after calling
// it.
void ModelReader::fail(const char *key, const QString &reason) const {
    throw MappingError(
        QStringLiteral("%1: %2: %3").arg(QString::fromLatin1(className_), childPath(key), reason));
}

// With path "info" and key "alias" this gives "info.alias"; at the root it is the key alone.
QString ModelReader::childPath(const char *key) const {
    return path_.isEmpty() ? QString::fromLatin1(key) : path_ + QLatin1Char('.') + QString::fromLatin1(key);
}

// Null is treated like an absent key, so required getters report it as missing. The pointer refers
// into the JSON being read and must not outlive it.
const Json *ModelReader::find(const char *key) const {
    const auto it = json_.find(key);
    if (it == json_.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json &ModelReader::require(const char *key) const {
    const Json *v = find(key);
    if (!v)
        fail(key, QStringLiteral("missing"));
    return *v;
}

QString ModelReader::requiredString(const char *key) const {
    return mapping::stringFrom(require(key));
}

std::optional<QString> ModelReader::nullableString(const char *key) const {
    const Json *v = find(key);
    return v ? std::optional(mapping::stringFrom(*v)) : std::nullopt;
}

qint64 ModelReader::requiredInt(const char *key) const {
    const auto n = mapping::intFrom(require(key));
    if (!n)
        fail(key, QStringLiteral("not an integer"));
    return *n;
}

// Absent gives an empty result, but a value that is present and unreadable still throws.
std::optional<qint64> ModelReader::nullableInt(const char *key) const {
    const Json *v = find(key);
    if (!v)
        return std::nullopt;
    const auto n = mapping::intFrom(*v);
    if (!n)
        fail(key, QStringLiteral("not an integer"));
    return n;
}

bool ModelReader::requiredBool(const char *key) const {
    return mapping::boolFrom(require(key));
}

std::optional<bool> ModelReader::nullableBool(const char *key) const {
    const Json *v = find(key);
    return v ? std::optional(mapping::boolFrom(*v)) : std::nullopt;
}

UtcTime ModelReader::requiredTime(const char *key) const {
    const auto t = mapping::timeFrom(require(key));
    if (!t)
        fail(key, QStringLiteral("not a date-time"));
    return *t;
}

std::optional<UtcTime> ModelReader::nullableTime(const char *key) const {
    const Json *v = find(key);
    if (!v)
        return std::nullopt;
    const auto t = mapping::timeFrom(*v);
    if (!t)
        fail(key, QStringLiteral("not a date-time"));
    return t;
}

QStringList ModelReader::requiredStringList(const char *key) const {
    const Json &v = require(key);
    if (!v.is_array())
        fail(key, QStringLiteral("not a list"));
    QStringList out;
    // Elements are converted as leniently as single strings, so 5 becomes "5"; only null is
    // refused.
    for (const auto &item : v) {
        if (item.is_null())
            fail(key, QStringLiteral("null element"));
        out.append(mapping::stringFrom(item));
    }
    return out;
}

// Duplicates collapse without an error and the order is lost.
QSet<QString> ModelReader::requiredStringSet(const char *key) const {
    const QStringList list = requiredStringList(key);
    return QSet<QString>(list.begin(), list.end());
}

QString jsonFaultText(const Json::exception &fault, size_t inputSize) {
    if (const auto *parse = dynamic_cast<const Json::parse_error *>(&fault)) {
        // The position is 1-based: one past the end means the text stopped short.
        if (parse->byte > inputSize)
            return QStringLiteral("the text ends early (%1 bytes)").arg(inputSize);
        return QStringLiteral("malformed JSON at byte %1").arg(parse->byte);
    }
    if (dynamic_cast<const Json::out_of_range *>(&fault))
        return QStringLiteral("a number out of range");
    return QStringLiteral("malformed JSON");
}

std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes) {
    // Stateless makes an incomplete sequence at the end an error instead of something to be
    // continued. ConvertInitialBom keeps a leading byte order mark in the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // decode() does its work when the result is turned into a QString, so hasError() is meaningful
    // only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

Json decodeJson(const QString &text) {
    const std::string utf8 = text.toStdString();
    try {
        return Json::parse(utf8);
    } catch (const Json::exception &e) {
        // The parser's message quotes the text, which may hold ids or come from a peer.
        throw MappingError(QStringLiteral("Invalid JSON: %1").arg(jsonFaultText(e, utf8.size())));
    }
}

QString encodeJson(const Json &json) {
    return QString::fromStdString(json.dump());
}
