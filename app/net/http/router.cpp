/*
 * Keeps the route table and finds the handler for a request. Patterns and request paths are cut at
 * the same slashes and compared segment by segment, so a leading "/" gives both an empty first
 * segment. The returned handler pointer points into the table, so a later add may invalidate it.
 */
#include "net/http/router.h"

#include "net/http/json_reply.h"

#include <QUrl>
#include <QVarLengthArray>

void Router::add(const QByteArray &method, const QString &pattern, RouteHandler handler) {
    routes_.push_back(Route{method, pattern.split(QLatin1Char('/')), std::move(handler)});
}

namespace {

// At least one character must stand between the brackets; "<>" is an ordinary literal segment.
bool isParam(const QString &part) {
    return part.size() > 2 && part.startsWith(QLatin1Char('<')) && part.endsWith(QLatin1Char('>'));
}

// Plain ASCII without escapes reads the same decoded: it is compared as it is, without decoding.
bool isPlain(QByteArrayView raw) {
    for (char c : raw)
        if (c == '%' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A request made without its raw path: each decoded segment encoded again.
QByteArray encodedPath(const QString &path) {
    QByteArrayList segments;
    for (const QString &segment : path.split(QLatin1Char('/')))
        segments.append(QUrl::toPercentEncoding(segment));
    return segments.join('/');
}

// Invalid UTF-8 does not fail here: fromUtf8 puts replacement characters in its place.
QString decoded(QByteArrayView raw) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw.toByteArray()));
}

} // namespace

const RouteHandler *Router::match(HttpRequest &request) const {
    // Split before decoding, so an encoded "/" stays inside its segment.
    const QByteArray encoded = request.rawPath.isEmpty() ? encodedPath(request.path) : request.rawPath;
    const QByteArrayView path(encoded);
    // Views into encoded, which therefore has to stay unchanged until the match is done. "/a/"
    // gives "", "a" and "", one segment more than "/a", so a trailing slash matters.
    QVarLengthArray<QByteArrayView, 8> segments;
    for (qsizetype start = 0;;) {
        const qsizetype slash = path.indexOf('/', start);
        segments.append(path.sliced(start, (slash < 0 ? path.size() : slash) - start));
        if (slash < 0)
            break;
        start = slash + 1;
    }
    for (const Route &route : routes_) {
        if (route.method != request.method || route.segments.size() != segments.size())
            continue;
        bool matches = true;
        for (qsizetype i = 0; i < segments.size() && matches; ++i) {
            const QString &part = route.segments[i];
            if (isParam(part))
                matches = !segments[i].isEmpty();
            else if (isPlain(segments[i]))
                matches = part == QLatin1StringView(segments[i]);
            else
                matches = part == decoded(segments[i]);
        }
        if (matches) {
            // Filled only after the whole route matched, so a route that fails halfway leaves
            // pathParams alone. For "<id>", mid(1, 2) cuts out "id".
            QMap<QString, QString> params;
            for (qsizetype i = 0; i < segments.size(); ++i)
                if (isParam(route.segments[i]))
                    params.insert(route.segments[i].mid(1, route.segments[i].size() - 2),
                                  decoded(segments[i]));
            request.pathParams = std::move(params);
            return &route.handler;
        }
    }
    return nullptr;
}

HttpResponse Router::notFound() {
    return jsonReply(404, QStringLiteral("Route not found"));
}
