#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class HttpBody;

// One request as a route handler sees it. Header names are lower case.
struct HttpRequest {
    QByteArray method;
    QString path;       // decoded path without the query
    QByteArray rawPath; // the path as sent (percent-encoded); the router splits it before decoding
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;
    std::optional<qint64> contentLength; // declared Content-Length, none for chunked or absent
    QString clientAddress;               // remote IP of the connection ("192.168.1.20")
    quint16 clientPort = 0;
    // SHA-1 (lower-case hex) of the certificate the client presented on this connection; empty when it
    // presented none.
    QString clientCertificateFingerprint;
    QMap<QString, QString> pathParams; // values of <name> segments of the matched route pattern
    std::shared_ptr<HttpBody> body;    // the streamed request body (empty body when there is none)

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // in order; Content-Length is added by the server
    QByteArray body;
};

// The streamed body of a request. The server stops reading the socket while the handler is behind, so
// an upload never piles up in memory.
class HttpBody {
public:
    virtual ~HttpBody() = default;
    // The next chunk (at most maxBytes), or none at the end of the body. Fails with HttpBodyError when the
    // connection breaks or the body is malformed.
    virtual QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes = 65536) = 0;
    // Bytes received so far.
    virtual qint64 bytesRead() const = 0;
};

class HttpBodyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
