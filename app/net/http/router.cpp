#include "net/http/router.h"

#include "net/http/json_reply.h"

void Router::add(const QByteArray &method, const QString &pattern, RouteHandler handler) {
    routes_.push_back(Route{method, pattern.split(QLatin1Char('/')), std::move(handler)});
}

const RouteHandler *Router::match(HttpRequest &request) const {
    // Split before decoding, so an encoded "/" stays inside its segment.
    QStringList segments;
    if (!request.rawPath.isEmpty()) {
        for (const QByteArray &raw : request.rawPath.split('/'))
            segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
    } else {
        segments = request.path.split(QLatin1Char('/'));
    }
    for (const Route &route : routes_) {
        if (route.method != request.method || route.segments.size() != segments.size())
            continue;
        QMap<QString, QString> params;
        bool matches = true;
        for (qsizetype i = 0; i < segments.size() && matches; ++i) {
            const QString &part = route.segments[i];
            if (part.size() > 2 && part.startsWith(QLatin1Char('<')) && part.endsWith(QLatin1Char('>'))) {
                if (segments[i].isEmpty())
                    matches = false;
                else
                    params.insert(part.mid(1, part.size() - 2), segments[i]);
            } else {
                matches = part == segments[i];
            }
        }
        if (matches) {
            request.pathParams = std::move(params);
            return &route.handler;
        }
    }
    return nullptr;
}

HttpResponse Router::notFound() {
    return jsonReply(404, QStringLiteral("Route not found"));
}
