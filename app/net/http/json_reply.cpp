/*
 * Builds the JSON replies that handlers return and reads request bodies as text. errorReply and
 * the rate-limit replies all end in jsonReply, which assembles one object and lets appendJson
 * write it recursively into a single string that becomes the body. readBodyLimited works in the
 * other direction: it pulls chunks from the HttpBody until the end, holds their sum against the
 * limit and decodes them together.
 */
#include "net/http/json_reply.h"

#include <algorithm>
#include <charconv>

namespace {

template <typename Integer> void appendInteger(std::string &out, Integer value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room here. It writes no terminating zero, hence the explicit length in the append.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out.append(digits, size_t(end - digits));
}

void appendString(std::string &out, const std::string &text) {
    // Bytes of 0x80 and above fail this test whether char is signed (they are negative) or not, so
    // non-ASCII text goes to dump(). An empty string counts as plain and gives "".
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += Json(text).dump(); // escapes, other UTF-8, invalid bytes
    }
}

// The compact text of Json::dump(), byte for byte, without its per-character output adapter: containers,
// integers, literals and plain strings here, the rest (floats, strings to escape) by dump() itself.
void appendJson(std::string &out, const Json &value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, item] : value.get_ref<const Json::object_t &>()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            appendJson(out, item);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &item : value.get_ref<const Json::array_t &>()) {
            if (!first)
                out += ',';
            first = false;
            appendJson(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string &>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::number_integer:
        appendInteger(out, value.get<std::int64_t>());
        return;
    // Kept apart from the signed case: a value above 9223372036854775807 would come out negative
    // if read as int64.
    case Json::value_t::number_unsigned:
        appendInteger(out, value.get<std::uint64_t>());
        return;
    default:
        out += value.dump();
        return;
    }
}

} // namespace

HttpResponse jsonReply(int status, const std::optional<QString> &message, const std::optional<QString> &code,
                       Json extra, bool noStore) {
    // Null is the default of extra and stands for no entries; an array or a scalar cannot take the
    // named entries below.
    if (!extra.is_null() && !extra.is_object())
        throw TypeError(QStringLiteral("The extra entries of a JSON reply must be an object"));
    // The extra entries come first, in their order: the body starts as them.
    Json body = extra.is_object() ? std::move(extra) : Json::object();
    // Assigning by key replaces an entry of the same name in extra, so neither "message" nor
    // "code" can appear twice.
    if (message)
        body["message"] = message->toStdString();
    if (code)
        body["code"] = code->toStdString();

    HttpResponse response;
    response.status = status;
    response.headers.append(
        qMakePair(QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")));
    if (noStore) {
        response.headers.append(qMakePair(QByteArrayLiteral("cache-control"), QByteArrayLiteral("no-store")));
        response.headers.append(
            qMakePair(QByteArrayLiteral("x-content-type-options"), QByteArrayLiteral("nosniff")));
    }
    std::string text;
    text.reserve(256);
    appendJson(text, body);
    response.body = QByteArray(text.data(), qsizetype(text.size()));
    return response;
}

HttpResponse errorReply(int status, const QString &code) {
    return jsonReply(status, code, code, Json(), true);
}

HttpResponse rateLimitedReply() {
    return errorReply(429, QStringLiteral("rate-limited"));
}

HttpResponse rateLimitedArtifactReply() {
    return errorReply(429, QStringLiteral("rate-limited"));
}

QCoro::Task<std::optional<QString>> readBodyLimited(HttpRequest &request, qint64 limit) {
    if (request.contentLength && *request.contentLength > limit)
        co_return std::nullopt; // refused before a single body byte is read
    // A share of its own keeps the body alive while the coroutine is suspended in read().
    const std::shared_ptr<HttpBody> body = request.body;
    QByteArray bytes;
    if (body) {
        // Never ask for more than one byte past the limit, so an oversized body is read no further.
        while (auto chunk = co_await body->read(
                   std::max<qint64>(1, std::min<qint64>(65536, limit + 1 - bytes.size())))) {
            // With a limit of 65536 and a full buffer, the next read asks for 1 byte: if it
            // arrives, 65537 is over the limit; if the body ends instead, the text is accepted.
            // This also covers chunked bodies, which declare no length.
            if (bytes.size() + chunk->size() > limit)
                co_return std::nullopt;
            bytes += *chunk;
        }
    }
    // Decoded only once complete, because a multi-byte character may be split between two chunks.
    std::optional<QString> text = decodeUtf8Strictly(bytes);
    if (!text)
        throw HttpBodyError("The request body is not valid UTF-8");
    co_return *text;
}
