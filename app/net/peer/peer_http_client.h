#pragma once

#include "core/completer.h"
#include "core/model/stored_security_context.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class PeerFingerprintStore;

struct PeerClientOptions {
    std::chrono::milliseconds connectTimeout{2000};
    std::optional<std::chrono::milliseconds> receiveTimeout{}; // none: no limit
    std::optional<std::chrono::milliseconds> sendTimeout{};    // none: the connect timeout
    std::chrono::milliseconds idleTimeout{15000};
    // Kept for callers that state it; a no-op, as requests never send Accept-Encoding and peers therefore
    // never compress their replies.
    bool decompress = true;
    int maxConnectionsPerHost = 6;
};

// A request body read piece by piece as the connection drains, so that a large file is never held whole.
class PeerBodySource {
public:
    virtual ~PeerBodySource() = default;
    // The body's length, sent as its Content-Length.
    virtual qint64 size() const = 0;
    // The next bytes, at most maxBytes; an empty result before size() bytes were read, or an exception,
    // fails the request with BodySourceFailed.
    virtual QByteArray read(qint64 maxBytes) = 0;
};

// A file's content as a request body, its length taken now. Throws PeerRequestError BodySourceFailed when
// the file cannot be opened; a file that shrinks meanwhile fails the request.
std::shared_ptr<PeerBodySource> openPeerFileBody(const QString &path);

struct PeerRequest {
    static constexpr qint64 defaultMaxReplyBytes = 64 * 1024;

    QByteArray method = "GET";
    QUrl url{}; // https://ip:port/path?query
    QList<QPair<QByteArray, QByteArray>> headers{};
    QByteArray body{};
    // When set, the body is read from it instead (body stays empty). A request with it is never sent twice.
    std::shared_ptr<PeerBodySource> bodySource{};
    // Called as body bytes are handed to the connection: (bytes handed over so far, body length).
    std::function<void(qint64 sent, qint64 total)> onBodyProgress{};
    // When set, the request is sent only over a connection whose server presented exactly this certificate
    // fingerprint, pins or not.
    std::optional<QString> expectedFingerprint{};
    // Completing it cancels the request (it then fails with Canceled).
    std::optional<Completer<>> cancel{};
    // The largest reply body this call site reads; a reply that declares or sends more fails with
    // ReplyTooLarge and its connection is dropped. A JSON reply never needs more than the default.
    qint64 maxReplyBytes = defaultMaxReplyBytes;
};

struct PeerResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers{}; // names in lower case
    QByteArray body{};
    QString presentedFingerprint{}; // of the connection that carried the request

    QByteArray header(const QByteArray &lowerName) const;
};

// How a peer request failed without a usable reply.
class PeerRequestError : public std::runtime_error {
public:
    enum class Kind {
        ConnectTimeout,
        SendTimeout,
        ReceiveTimeout,
        // The connection could not be opened, or it closed before a complete reply.
        ConnectionFailed,
        BadCertificate,
        Canceled,
        // The request could not be built (URL, method or header values); nothing was sent.
        InvalidRequest,
        // The peer answered with something that is not an HTTP reply.
        MalformedReply,
        // The reply's body is larger than the request's maxReplyBytes.
        ReplyTooLarge,
        // The request's body source could not give its bytes.
        BodySourceFailed
    };
    PeerRequestError(Kind kind, const QString &message);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// An HTTPS client for peers: presents this device's certificate, trusts no authority, and judges every
// server certificate by its fingerprint through the fingerprint store on the connection that carries the
// request (also when a pooled connection is reused). Keeps up to maxConnectionsPerHost keep-alive
// connections per endpoint, closed after idleTimeout.
class PeerHttpClient : public QObject {
    Q_OBJECT
public:
    PeerHttpClient(PeerClientOptions options, StoredSecurityContext identity,
                   std::shared_ptr<PeerFingerprintStore> fingerprints, QObject *parent = nullptr);
    ~PeerHttpClient() override;

    // Any HTTP status is a reply; failures without one are PeerRequestError.
    QCoro::Task<PeerResponse> send(PeerRequest request);
    // Fails every request in flight with Canceled and drops all connections.
    void close();
    // The most reply body bytes this client has held at once for one request, complete or not.
    qint64 largestReplyBodyHeld() const;

    const PeerClientOptions &options() const { return options_; }

private:
    class Connection;
    struct Impl;
    PeerClientOptions options_;
    std::unique_ptr<Impl> d;
};

// A client with the given limits: send timeout none means the connect timeout, receive timeout none means
// no limit. At most 6 connections per host.
std::unique_ptr<PeerHttpClient>
createPeerHttpClient(std::chrono::milliseconds connectTimeout, StoredSecurityContext identity,
                     std::shared_ptr<PeerFingerprintStore> fingerprints,
                     std::optional<std::chrono::milliseconds> receiveTimeout = std::nullopt,
                     std::optional<std::chrono::milliseconds> sendTimeout = std::nullopt,
                     std::chrono::milliseconds idleTimeout = std::chrono::seconds(15),
                     bool decompress = true);
