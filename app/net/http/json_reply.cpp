#include "net/http/json_reply.h"

#include <algorithm>

HttpResponse jsonReply(int status, const std::optional<QString> &message, const std::optional<QString> &code,
                       Json extra, bool noStore) {
    if (!extra.is_null() && !extra.is_object())
        throw TypeError(QStringLiteral("The extra entries of a JSON reply must be an object"));
    // The extra entries come first, in their order: the body starts as them.
    Json body = extra.is_object() ? std::move(extra) : Json::object();
    if (message)
        body["message"] = message->toStdString();
    if (code)
        body["code"] = code->toStdString();

    HttpResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    if (noStore) {
        response.headers.append(qMakePair(QByteArray("cache-control"), QByteArray("no-store")));
        response.headers.append(qMakePair(QByteArray("x-content-type-options"), QByteArray("nosniff")));
    }
    response.body = QByteArray::fromStdString(body.dump());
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
    const std::shared_ptr<HttpBody> body = request.body;
    QByteArray bytes;
    if (body) {
        // Never ask for more than one byte past the limit, so an oversized body is read no further.
        while (auto chunk = co_await body->read(
                   std::max<qint64>(1, std::min<qint64>(65536, limit + 1 - bytes.size())))) {
            if (bytes.size() + chunk->size() > limit)
                co_return std::nullopt;
            bytes += *chunk;
        }
    }
    std::optional<QString> text = decodeUtf8Strictly(bytes);
    if (!text)
        throw HttpBodyError("The request body is not valid UTF-8");
    co_return *text;
}
