#pragma once

#include "net/http/router.h"

#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <chrono>
#include <memory>

struct HttpServerLimits {
    int maxConnections = 64;                           // further connections are closed at once
    std::chrono::milliseconds handshakeTimeout{10000}; // TLS handshake and the request head
    std::chrono::milliseconds idleTimeout{60000};      // keep-alive connection without a request
    qsizetype maxHeaderBytes = 16 * 1024;              // request line + headers
    qint64 bufferedBodyBytes = 256 * 1024;             // read-ahead before the socket is paused
};

// Our HTTP/1.1 server over TLS (QSslServer + http-parser): keep-alive, one request at a time per
// connection, streamed request bodies with back-pressure, client certificates requested but not required.
// A handler that throws gets 500; the server keeps serving. Everything runs on the thread's event loop.
class HttpServer : public QObject {
    Q_OBJECT
public:
    HttpServer(std::shared_ptr<const Router> router, QSslCertificate certificate, QSslKey key,
               HttpServerLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Binds; fails with HttpServerError (with the socket's error text) when the address or port is taken.
    void listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    bool isListening() const;
    // Stops listening and drops every open connection; running handlers see their body fail.
    void close();
    int openConnections() const;
    // The most request bytes one connection has held in memory at once (socket buffers, parser input and
    // unread body), for tests and benchmarks of the back-pressure.
    qint64 peakBufferedBytes() const;

private:
    class Connection;
    struct Impl;
    std::unique_ptr<Impl> d;
};

class HttpServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
