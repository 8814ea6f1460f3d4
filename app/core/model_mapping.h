#pragma once

#include "core/errors.h"
#include "core/utc_time.h"

#include <QByteArrayView>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

// The one mapping every model class shares: JSON form (keys in field order, absent values as null),
// lenient reading, hashing and the text form "Class(field: value, ...)".

class QColor;

using Json = nlohmann::ordered_json;

// A model could not be read: names the class and the key path of the failing field.
class MappingError : public AppError {
public:
    using AppError::AppError;
};

// ---- Enums -----------------------------------------------------------------------------------------
// Each mapped enum specialises EnumNames with its type name and its value names in declaration order;
// the enum's underlying values must be 0, 1, 2, ... in that order.
template <typename E> struct EnumNames;

template <typename E>
concept MappedEnum = std::is_enum_v<E> && requires {
    EnumNames<E>::typeName;
    EnumNames<E>::names;
};

template <MappedEnum E> QString enumName(E value) {
    return QString::fromLatin1(EnumNames<E>::names[static_cast<size_t>(value)]);
}

// "DeviceType.mac"
template <MappedEnum E> QString enumTextForm(E value) {
    return QString::fromLatin1(EnumNames<E>::typeName) + QLatin1Char('.') + enumName(value);
}

// Exact, case-sensitive.
template <MappedEnum E> std::optional<E> enumFromName(QStringView name) {
    const auto &names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (name == QLatin1String(names[i]))
            return static_cast<E>(i);
    return std::nullopt;
}

template <MappedEnum E> constexpr int enumIndex(E value) {
    return static_cast<int>(value);
}

// An enum whose JSON reading turns unknown names into a fallback instead of failing specialises this.
template <typename E> struct EnumUnknownFallback { static constexpr std::optional<E> value = std::nullopt; };

// ---- Model classes --------------------------------------------------------------------------------
// A model class has: static constexpr const char *className; Json toJson() const;
// static T fromJson(const Json &, const QString &path = {}); QString toText() const; size_t hash.
template <typename T>
concept Model = requires(const T &t, const Json &j) {
    T::className;
    { t.toJson() } -> std::same_as<Json>;
    { T::fromJson(j, QString()) } -> std::same_as<T>;
    { t.toText() } -> std::same_as<QString>;
};

// A model class lists its fields once, in JSON key order, for writing, the text form and the hash:
//     template <typename Visit> void fields(Visit &&visit) const { visit("ip", ip); visit("port", port); }
// and implements toJson, toText and hash with writeModel, modelText and modelHash (below). Reading has
// its own rules per field (required, nullable, defaults) and goes through ModelReader.

// A field whose value the text form must not show (keys, pair ids): visit("pairId", secret(pairId)).
// JSON and hash see the plain value.
template <typename T> struct Secret { const T &value; };
template <typename T> Secret<T> secret(const T &value) {
    return {value};
}

// Strings, numbers, enums, times, colours, nested models and collections of them, written as JSON.
namespace mapping {

inline Json toJsonValue(const QString &v) {
    return v.toStdString();
}
inline Json toJsonValue(const char *v) {
    return v;
}
inline Json toJsonValue(bool v) {
    return v;
}
inline Json toJsonValue(int v) {
    return v;
}
inline Json toJsonValue(qint64 v) {
    return v;
}
inline Json toJsonValue(double v) {
    return v;
}
inline Json toJsonValue(UtcTime v) {
    return v.toIso().toStdString();
}
// Its 32-bit ARGB integer, the way the preference store keeps a colour.
Json toJsonValue(const QColor &v);
template <MappedEnum E> Json toJsonValue(E v) {
    return enumName(v).toStdString();
}
template <Model M> Json toJsonValue(const M &v) {
    return v.toJson();
}
template <typename T> Json toJsonValue(const std::optional<T> &v) {
    return v ? toJsonValue(*v) : Json(nullptr);
}
template <typename T> Json toJsonValue(const QList<T> &v) {
    Json arr = Json::array();
    for (const auto &item : v)
        arr.push_back(toJsonValue(item));
    return arr;
}
template <typename T> Json toJsonValue(const QSet<T> &v) {
    Json arr = Json::array();
    for (const auto &item : v)
        arr.push_back(toJsonValue(item));
    return arr;
}
template <typename T> Json toJsonValue(const QMap<QString, T> &v) {
    Json obj = Json::object();
    for (auto it = v.cbegin(); it != v.cend(); ++it)
        obj[it.key().toStdString()] = toJsonValue(it.value());
    return obj;
}
template <typename T> Json toJsonValue(const Secret<T> &v) {
    return toJsonValue(v.value);
}

// The text form of a value inside a model's text form.
inline QString toTextValue(const QString &v) {
    return v;
}
inline QString toTextValue(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString toTextValue(int v) {
    return QString::number(v);
}
inline QString toTextValue(qint64 v) {
    return QString::number(v);
}
QString toTextValue(double v);
// UTC, as "2024-03-05 09:00:00.000Z" (microseconds appended when not zero).
QString toTextValue(UtcTime v);
// "Color(0xaarrggbb)"
QString toTextValue(const QColor &v);
template <MappedEnum E> QString toTextValue(E v) {
    return enumTextForm(v);
}
template <Model M> QString toTextValue(const M &v) {
    return v.toText();
}
template <typename T> QString toTextValue(const std::optional<T> &v) {
    return v ? toTextValue(*v) : QStringLiteral("null");
}
template <typename T> QString toTextValue(const QList<T> &v) {
    QStringList parts;
    for (const auto &item : v)
        parts.append(toTextValue(item));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
template <typename T> QString toTextValue(const QSet<T> &v) {
    QStringList parts;
    for (const auto &item : v)
        parts.append(toTextValue(item));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
template <typename T> QString toTextValue(const QMap<QString, T> &v) {
    QStringList parts;
    for (auto it = v.cbegin(); it != v.cend(); ++it)
        parts.append(it.key() + QStringLiteral(": ") + toTextValue(it.value()));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
template <typename T> QString toTextValue(const Secret<T> &) {
    return QStringLiteral("<redacted>");
}
// Whether an optional secret is there is no secret; its value is.
template <typename T> QString toTextValue(const Secret<std::optional<T>> &v) {
    return v.value ? QStringLiteral("<redacted>") : QStringLiteral("null");
}

// Hashes; absent values contribute one fixed value, sets and maps hash independently of order.
size_t hashValue(const QColor &v, size_t seed = 0);
template <typename T> size_t hashValue(const T &v, size_t seed = 0) {
    if constexpr (MappedEnum<T>)
        return qHash(static_cast<int>(v), seed);
    else if constexpr (Model<T>)
        return v.hash(seed);
    else
        return qHash(v, seed);
}
template <typename T> size_t hashValue(const std::optional<T> &v, size_t seed = 0) {
    return v ? hashValue(*v, seed) : qHash(0x6e756c6cU, seed);
}
template <typename T> size_t hashValue(const QList<T> &v, size_t seed = 0) {
    for (const auto &item : v)
        seed = hashValue(item, seed) ^ (seed * 31 + 0x9e3779b9U);
    return seed;
}
template <typename T> size_t hashValue(const QSet<T> &v, size_t seed = 0) {
    size_t sum = 0;
    for (const auto &item : v)
        sum += hashValue(item, 0);
    return qHash(sum, seed);
}
template <typename T> size_t hashValue(const QMap<QString, T> &v, size_t seed = 0) {
    size_t sum = 0;
    for (auto it = v.cbegin(); it != v.cend(); ++it)
        sum += qHash(it.key(), 0) * 31 + hashValue(it.value(), 0);
    return qHash(sum, seed);
}
template <typename T> size_t hashValue(const Secret<T> &v, size_t seed = 0) {
    return hashValue(v.value, seed);
}

} // namespace mapping

// The JSON object of a model: every field, in order, absent values as null.
template <typename M> Json writeModel(const M &model) {
    Json json = Json::object();
    model.fields([&](const char *key, const auto &value) { json[key] = mapping::toJsonValue(value); });
    return json;
}

// "ClassName(field: value, field: value)"
template <typename M> QString modelText(const M &model) {
    QStringList parts;
    model.fields([&](const char *name, const auto &value) {
        parts.append(QString::fromLatin1(name) + QStringLiteral(": ") + mapping::toTextValue(value));
    });
    return QString::fromLatin1(M::className) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

// Combines the hashes of all fields in order.
template <typename M> size_t modelHash(const M &model, size_t seed) {
    model.fields([&](const char *, const auto &value) {
        seed = mapping::hashValue(value, seed) ^ (seed * 0x100000001b3ULL + 0x9e3779b9U);
    });
    return seed;
}

// Reads one JSON object of a model class by the lenient rules: a string field takes any value by its
// text, an integer field a number or numeric text (rounded, halves away from zero), a boolean field a
// number (true when not 0) or the exact text "true", a time field ISO-8601 text or epoch milliseconds.
// Every failure is a MappingError naming the class and the key path.
class ModelReader {
public:
    ModelReader(const Json &json, const char *className, QString path = {});

    // Required: missing or null fails. Nullable: missing or null gives nothing. "Or": a default.
    QString requiredString(const char *key) const;
    std::optional<QString> nullableString(const char *key) const;
    qint64 requiredInt(const char *key) const;
    std::optional<qint64> nullableInt(const char *key) const;
    bool requiredBool(const char *key) const;
    std::optional<bool> nullableBool(const char *key) const;
    bool boolOr(const char *key, bool fallback) const { return nullableBool(key).value_or(fallback); }
    UtcTime requiredTime(const char *key) const;
    std::optional<UtcTime> nullableTime(const char *key) const;
    QStringList requiredStringList(const char *key) const;
    QSet<QString> requiredStringSet(const char *key) const;

    template <MappedEnum E> E requiredEnum(const char *key) const { return readEnum<E>(key, require(key)); }
    template <MappedEnum E> std::optional<E> nullableEnum(const char *key) const {
        const Json *v = find(key);
        if (!v)
            return std::nullopt;
        return readEnum<E>(key, *v);
    }
    template <Model M> M requiredObject(const char *key) const {
        return M::fromJson(require(key), childPath(key));
    }
    template <Model M> QMap<QString, M> requiredObjectMap(const char *key) const {
        const Json &v = require(key);
        if (!v.is_object())
            fail(key, QStringLiteral("not an object"));
        QMap<QString, M> out;
        for (const auto &[k, item] : v.items())
            out.insert(QString::fromStdString(k),
                       M::fromJson(item, childPath(key) + QLatin1Char('.') + QString::fromStdString(k)));
        return out;
    }

    [[noreturn]] void fail(const char *key, const QString &reason) const;

private:
    const Json *find(const char *key) const; // null for a missing key or a null value
    const Json &require(const char *key) const;
    QString childPath(const char *key) const;
    template <MappedEnum E> E readEnum(const char *key, const Json &v) const {
        if (v.is_string()) {
            if (auto e = enumFromName<E>(QString::fromStdString(v.get<std::string>())))
                return *e;
        }
        if constexpr (EnumUnknownFallback<E>::value.has_value())
            return *EnumUnknownFallback<E>::value;
        fail(key, QStringLiteral("unknown %1 name").arg(QString::fromLatin1(EnumNames<E>::typeName)));
    }

    const Json &json_;
    const char *className_;
    QString path_;
};

// Lenient coercions on their own, as ModelReader applies them; nothing when the value does not fit.
namespace mapping {
QString stringFrom(const Json &v);
std::optional<qint64> intFrom(const Json &v);
bool boolFrom(const Json &v);
std::optional<UtcTime> timeFrom(const Json &v);
} // namespace mapping

// Bytes as UTF-8 text, strictly: a malformed, truncated or overlong sequence or an encoded surrogate gives
// nothing rather than U+FFFD. A leading byte-order mark stays in the text.
std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes);

// Decodes JSON text; fails with MappingError on malformed text, naming where and what kind of fault
// and never quoting the text.
Json decodeJson(const QString &text);

// Where and what kind of fault a JSON parser's exception reports, without its message: that quotes the
// bytes it last read.
QString jsonFaultText(const Json::exception &fault, size_t inputSize);
QString encodeJson(const Json &json);
