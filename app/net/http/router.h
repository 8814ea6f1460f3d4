#pragma once

#include "net/http/http_types.h"

#include <functional>
#include <vector>

using RouteHandler = std::function<QCoro::Task<HttpResponse>(HttpRequest &)>;

// Matches method + path pattern. A pattern segment "<name>" matches one non-empty path segment and hands
// its (percent-decoded) value to the handler as pathParams["name"]. Routes are tried in the order added.
class Router {
public:
    void add(const QByteArray &method, const QString &pattern, RouteHandler handler);
    void get(const QString &pattern, RouteHandler handler) { add("GET", pattern, std::move(handler)); }
    void post(const QString &pattern, RouteHandler handler) { add("POST", pattern, std::move(handler)); }
    void del(const QString &pattern, RouteHandler handler) { add("DELETE", pattern, std::move(handler)); }

    // The handler for the request (filling its pathParams), or null when no route matches.
    const RouteHandler *match(HttpRequest &request) const;
    // 404 {"message":"Route not found"}.
    static HttpResponse notFound();

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        RouteHandler handler;
    };
    std::vector<Route> routes_;
};
