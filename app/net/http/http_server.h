#pragma once

#include "net/http/router.h"

#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <chrono>
#include <memory>

struct HttpServerLimits {
    // At the cap the oldest idle keep-alive (or closing) connection makes room; with none, the newcomer
    // is closed.
    int maxConnections = 64;
    // One client address holds at most this many; beyond it its own oldest idle one makes room, else the
    // newcomer is closed. Keeps one host from taking every slot.
    int maxConnectionsPerAddress = 8;
    std::chrono::milliseconds handshakeTimeout{10000}; // the TLS handshake
    std::chrono::milliseconds headTimeout{10000};      // a request head, from the handshake or its first byte
    std::chrono::milliseconds idleTimeout{60000};      // keep-alive connection without a request
    // A body's sender (or a reply's reader) may keep us waiting this long in all, plus one second per
    // minBytesPerSecond bytes it moved: a trickle cannot hold a connection for ever.
    std::chrono::milliseconds transferTimeout{30000};
    qint64 minBytesPerSecond = 1024;
    // After an early reply: the time for draining an unread body remainder, or for the client to read the
    // reply and close before we do, and the bytes discarded meanwhile (still encrypted, so cheap to drop;
    // a client may have a few MB in flight on loopback before it sees the reply).
    std::chrono::milliseconds lingerTimeout{5000};
    qint64 lingerBytes = 16 * 1024 * 1024;
    qint64 drainBodyBytes = 64 * 1024;     // an unread remainder up to this is drained to keep the connection
    qsizetype maxHeaderBytes = 16 * 1024;  // request line + headers
    qint64 bufferedBodyBytes = 256 * 1024; // read-ahead before the socket is paused
};

// Our HTTP/1.1 server over TLS (QSslServer + http-parser): keep-alive, one request at a time per
// connection, streamed request bodies with back-pressure, client certificates requested but not required.
// Every phase of a connection has a deadline. A reply that closes the connection is followed by a
// close_notify and a half-close, and what the client still sends is read and dropped for a bounded time,
// so it reads the reply instead of a reset.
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
