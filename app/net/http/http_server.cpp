#include "net/http/http_server.h"

#include "core/completer.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/task_util.h"
#include "net/http/http_request_parser.h"
#include "net/http/http_response_writer.h"
#include "net/http/json_reply.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const Logger &serverLog() {
    static const Logger log(QStringLiteral("Server"));
    return log;
}

// Decrypted bytes Qt may hold per socket; once full it stops reading and the kernel window closes.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// Largest slice taken from the socket at a time.
constexpr qint64 kReadChunk = 64 * 1024;
// A client that pipelines requests without reading the replies gets no more requests parsed.
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;

// The body as the connection fills it and the handler drains it.
struct BodyState {
    QList<QByteArray> chunks;  // unlike std::deque, allocates nothing for a request without a body
    qsizetype frontOffset = 0; // already handed out of chunks.front()
    qint64 queued = 0;
    qint64 delivered = 0;
    bool complete = false;
    bool malformed = false; // the client broke the body's framing
    std::optional<QString> error;
    std::optional<Completer<>> waiter;
    std::function<void()> onConsumed; // the connection may read on
    std::function<void()> onWaiting;  // the reader waits for bytes

    void wake() {
        if (waiter) {
            Completer<> ready = *waiter;
            waiter.reset();
            ready.complete();
        }
    }
    void fail(const QString &why) {
        if (!(complete && chunks.empty()) && !error)
            error = why;
        chunks.clear();
        frontOffset = 0;
        queued = 0;
        onConsumed = nullptr;
        onWaiting = nullptr;
        wake();
    }
    QByteArray take(qint64 maxBytes) {
        QByteArray out;
        while (!chunks.empty() && out.size() < maxBytes) {
            QByteArray &front = chunks.front();
            const qsizetype available = front.size() - frontOffset;
            const qsizetype wanted = qsizetype(std::min<qint64>(maxBytes - out.size(), available));
            if (out.isEmpty() && frontOffset == 0 && wanted == front.size())
                out = std::move(front);
            else
                out += QByteArrayView(front).sliced(frontOffset, wanted);
            if (wanted == available) {
                chunks.pop_front();
                frontOffset = 0;
            } else {
                frontOffset += wanted;
            }
        }
        queued -= out.size();
        delivered += out.size();
        return out;
    }
};

class StreamedBody final : public HttpBody {
public:
    explicit StreamedBody(std::shared_ptr<BodyState> state) : state_(std::move(state)) {}

    QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes) override {
        if (maxBytes < 1)
            throw std::invalid_argument("HttpBody::read needs maxBytes of at least 1");
        const std::shared_ptr<BodyState> state = state_;
        for (;;) {
            if (state->error)
                throw HttpBodyError(state->error->toStdString());
            if (!state->chunks.empty()) {
                QByteArray out = state->take(maxBytes);
                if (state->onConsumed)
                    state->onConsumed();
                co_return out;
            }
            if (state->complete)
                co_return std::nullopt;
            if (state->waiter)
                throw StateError(QStringLiteral("The request body is already being read"));
            Completer<> ready;
            state->waiter = ready;
            if (state->onWaiting)
                state->onWaiting();
            co_await ready;
        }
    }

    qint64 bytesRead() const override { return state_->delivered; }

private:
    std::shared_ptr<BodyState> state_;
};

// A deadline that moves several times per request, on a timer that is seldom re-armed: the timer runs at
// most `horizon` ahead and, when it fires before the deadline, is armed again for what is left. Moving the
// deadline later or clearing it touches no timer; only a deadline earlier than the armed time re-arms it.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    Deadline(QObject *owner, std::chrono::milliseconds horizon, std::function<void()> onExpired)
        : horizon_(std::max(horizon, std::chrono::milliseconds(1))), onExpired_(std::move(onExpired)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, owner, [this] { fire(); });
    }

    void start(std::chrono::milliseconds limit) {
        const Clock::time_point now = Clock::now();
        deadline_ = now + limit;
        active_ = true;
        if (!timer_.isActive() || armedFor_ > deadline_)
            arm(now);
    }
    // A running timer then fires once for nothing.
    void stop() { active_ = false; }

private:
    void arm(Clock::time_point now) {
        const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now),
                                     std::chrono::milliseconds(0), horizon_);
        armedFor_ = now + wait;
        timer_.start(wait);
    }
    void fire() {
        if (!active_)
            return;
        const Clock::time_point now = Clock::now();
        if (now < deadline_) {
            arm(now);
            return;
        }
        active_ = false;
        onExpired_();
    }

    QTimer timer_;
    std::chrono::milliseconds horizon_;
    std::function<void()> onExpired_;
    Clock::time_point deadline_;
    Clock::time_point armedFor_;
    bool active_ = false;
};

// Hands each accepted socket to the server before the TLS handshake, so the connection cap and the
// handshake deadline see it from the first moment.
class Listener final : public QSslServer {
public:
    explicit Listener(QObject *parent) : QSslServer(parent) {}
    std::function<void(qintptr)> onIncoming;
    void startTls(qintptr descriptor) { QSslServer::incomingConnection(descriptor); }

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

QString clientAddressText(const QHostAddress &address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString(); // no "::ffff:" on mapped addresses
}

QString peerAddressOf(qintptr descriptor) {
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return {};
    return clientAddressText(QHostAddress(reinterpret_cast<const sockaddr *>(&peer)));
}

// Milliseconds a peer needs to move bytes at the lowest rate we put up with.
qint64 msForBytes(qint64 bytes, qint64 bytesPerSecond) {
    return bytes * 1000 / std::max<qint64>(1, bytesPerSecond);
}

} // namespace

struct HttpServer::Impl {
    HttpServer *q = nullptr;
    std::shared_ptr<const Router> router;
    HttpServerLimits limits;
    Listener *listener = nullptr;
    QList<Connection *> connections;
    qint64 peakBuffered = 0;

    void accept(qintptr descriptor);
    // Makes room among `among` by closing the connection that can go with the least harm; false when every
    // one is busy.
    bool evictOne(const QList<Connection *> &among);
};

class HttpServer::Connection : public QObject {
public:
    Connection(HttpServer *server, QSslSocket *socket, QString clientAddress);
    void drop();
    const QString &clientAddress() const { return clientAddress_; }
    // 2: closing after its last reply; 1: idle keep-alive with its replies delivered; 0: busy.
    int evictionRank() const;
    std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }

private:
    enum class Phase { Handshake, Head, Body, Waiting, Closing };
    enum class Wait { None, Handshake, Head, Idle, Body, Drain, Linger };

    static QCoro::Task<> run(QPointer<Connection> self, [[maybe_unused]] std::shared_ptr<const Router> router,
                             const RouteHandler *handler, HttpRequest request,
                             std::shared_ptr<const BodyState> body);

    void onEncrypted();
    void pump();
    bool step();
    bool fillPending();
    QByteArrayView pendingView() const { return QByteArrayView(pending_).sliced(pendingOffset_); }
    void onBodyBytes(QByteArrayView data);
    void startRequest();
    void readerWaiting();
    void bodyArrived();
    void finishRequest(HttpResponse response);
    void nextMessage();
    void failRequest(int status);
    void closeAfterWrite();
    void send(const QByteArray &bytes);
    bool flushed() const;
    void onWritten();
    void linger();
    void halfClose();
    void discardLingering();
    void startWait(Wait wait, std::chrono::milliseconds limit);
    void stopWait();
    void notePeak();

    HttpServer *server_;
    QPointer<QSslSocket> socket_;
    std::shared_ptr<const Router> router_;
    HttpServerLimits limits_;
    HttpRequestParser parser_;
    QByteArray pending_;
    qsizetype pendingOffset_ = 0;
    std::shared_ptr<BodyState> body_;
    Deadline deadline_; // of the current reading phase
    QTimer writeTimer_; // runs while a reply is not yet delivered
    QElapsedTimer writeClock_;
    qint64 writeAllowanceMs_ = 0;
    // The body's sender is judged by the time it kept the handler waiting, against what it sent.
    QElapsedTimer starvedClock_;
    qint64 starvedMs_ = 0;
    qint64 bodyReceived_ = 0;
    Wait wait_ = Wait::None;
    Phase phase_ = Phase::Handshake;
    std::chrono::steady_clock::time_point idleSince_;
    bool closed_ = false;
    bool handlerRunning_ = false;
    bool draining_ = false;
    bool keepAlive_ = true;
    bool expectContinue_ = false;
    bool continueSent_ = false;
    bool pumping_ = false;
    bool repump_ = false;
    bool sending_ = false;
    int lingerFd_ = -1; // our own descriptor of the socket, kept open after Qt closes its one
    QSocketNotifier *lingerNotifier_ = nullptr;
    qint64 lingered_ = 0;
    QString clientAddress_;
    quint16 clientPort_ = 0;
    QString fingerprint_;
};

HttpServer::Connection::Connection(HttpServer *server, QSslSocket *socket, QString clientAddress)
    : QObject(server), server_(server), socket_(socket), router_(server->d->router),
      limits_(server->d->limits), parser_(server->d->limits.maxHeaderBytes),
      // Armed at most as far ahead as a request head or a drain may take, so that the moves of every request
      // (idle, head, drain, idle) re-arm no timer.
      deadline_(this, std::min(limits_.headTimeout, limits_.lingerTimeout),
                [this] {
                    serverLog().fine(QStringLiteral("Closing a connection that went quiet"));
                    drop();
                }),
      clientAddress_(std::move(clientAddress)) {
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadBuffer);
    parser_.setBodySink([this](QByteArrayView data) { onBodyBytes(data); });
    writeTimer_.setSingleShot(true);
    connect(&writeTimer_, &QTimer::timeout, this, [this] {
        serverLog().fine(QStringLiteral("Closing a connection that does not read its replies"));
        drop();
    });
    connect(socket, &QSslSocket::encrypted, this, [this] { onEncrypted(); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] { drop(); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] { drop(); });
    connect(socket, &QObject::destroyed, this, [this] { drop(); });
    startWait(Wait::Handshake, limits_.handshakeTimeout);
}

void HttpServer::Connection::drop() {
    if (closed_)
        return;
    closed_ = true;
    deadline_.stop();
    writeTimer_.stop();
    if (body_)
        body_->fail(QStringLiteral("The connection was closed"));
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    if (lingerNotifier_)
        lingerNotifier_->setEnabled(false); // it may be the caller; it goes with this object
    if (lingerFd_ >= 0) {
        ::close(lingerFd_);
        lingerFd_ = -1;
    }
    if (server_) {
        server_->d->connections.removeOne(this);
        server_ = nullptr;
    }
    setParent(nullptr);
    deleteLater(); // never while one of its own calls is on the stack
}

int HttpServer::Connection::evictionRank() const {
    if (closed_)
        return 0;
    if (phase_ == Phase::Closing && lingerFd_ >= 0)
        return 2;
    if (phase_ == Phase::Head && wait_ == Wait::Idle && socket_ && flushed())
        return 1;
    return 0;
}

void HttpServer::Connection::onEncrypted() {
    if (closed_ || !socket_)
        return;
    const QSslCertificate peer = socket_->peerCertificate();
    if (!peer.isNull())
        fingerprint_ = QString::fromLatin1(peer.digest(QCryptographicHash::Sha1).toHex());
    clientPort_ = socket_->peerPort();
    phase_ = Phase::Head;
    startWait(Wait::Head, limits_.headTimeout);
    connect(socket_, &QIODevice::readyRead, this, [this] { pump(); });
    connect(socket_, &QIODevice::bytesWritten, this, [this] { onWritten(); });
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] { onWritten(); });
    pump();
}

void HttpServer::Connection::pump() {
    if (closed_ || !socket_)
        return;
    if (pumping_) {
        repump_ = true;
        return;
    }
    pumping_ = true;
    for (;;) {
        while (!closed_ && step()) {
        }
        if (closed_ || !repump_)
            break;
        repump_ = false;
    }
    pumping_ = false;
}

bool HttpServer::Connection::fillPending() {
    if (pendingOffset_ < pending_.size())
        return true;
    pending_ = socket_->read(std::min(kReadChunk, socket_->bytesAvailable()));
    pendingOffset_ = 0;
    if (pending_.isEmpty())
        return false;
    notePeak();
    return true;
}

bool HttpServer::Connection::step() {
    switch (phase_) {
    case Phase::Handshake:
    case Phase::Waiting:
    case Phase::Closing:
        return false;
    case Phase::Head: {
        if (socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > kMaxUnsentBytes)
            return false;
        if (!fillPending())
            return false;
        if (wait_ == Wait::Idle)
            startWait(Wait::Head, limits_.headTimeout); // the next request has begun
        const auto result = parser_.feed(pendingView());
        pendingOffset_ += result.consumed;
        switch (result.event) {
        case HttpRequestParser::Event::Error:
            failRequest(parser_.errorStatus());
            return false;
        case HttpRequestParser::Event::HeadComplete:
            stopWait();
            startRequest();
            return true;
        default:
            return result.consumed > 0;
        }
    }
    case Phase::Body: {
        const qint64 room =
            draining_ ? std::numeric_limits<qint64>::max() : limits_.bufferedBodyBytes - body_->queued;
        if (room <= 0)
            return false; // back-pressure: the handler reads first
        if (!fillPending())
            return false;
        QByteArrayView view = pendingView();
        if (view.size() > room)
            view = view.first(qsizetype(room));
        const qint64 queuedBefore = body_->queued;
        const auto result = parser_.feed(view);
        pendingOffset_ += result.consumed;
        notePeak();
        if (result.event == HttpRequestParser::Event::Error) {
            keepAlive_ = false;
            body_->malformed = true;
            body_->fail(QStringLiteral("The request body is malformed"));
            if (handlerRunning_) {
                stopWait();
                phase_ = Phase::Waiting; // the handler's reply goes out, then the connection closes
            } else {
                closeAfterWrite(); // the reply is already on its way
            }
            return false;
        }
        if (result.event == HttpRequestParser::Event::MessageComplete) {
            body_->complete = true;
            body_->wake();
            if (draining_) {
                nextMessage();
                return true;
            }
            bodyArrived();
            if (handlerRunning_)
                phase_ = Phase::Waiting;
            else
                nextMessage();
            return true;
        }
        if (body_->queued > queuedBefore) {
            body_->wake();
            bodyArrived();
        }
        return result.consumed > 0;
    }
    }
    return false;
}

void HttpServer::Connection::onBodyBytes(QByteArrayView data) {
    bodyReceived_ += data.size();
    if (draining_ || !body_ || body_->error)
        return;
    // Most reads are body bytes only: the chunk then shares the read buffer instead of copying it.
    if (data.data() == pending_.constData() && data.size() == pending_.size())
        body_->chunks.push_back(pending_);
    else
        body_->chunks.emplace_back(data.data(), data.size());
    body_->queued += data.size();
}

void HttpServer::Connection::startRequest() {
    const HttpRequestHead &head = parser_.head();
    HttpRequest request;
    request.method = head.method;
    request.rawPath = head.rawPath;
    request.path = QString::fromUtf8(
        head.rawPath.contains('%') ? QByteArray::fromPercentEncoding(head.rawPath) : head.rawPath);
    request.query = QUrlQuery(QString::fromUtf8(head.rawQuery));
    request.headers = head.headers;
    request.contentLength = head.contentLength;
    request.clientAddress = clientAddress_;
    request.clientPort = clientPort_;
    request.clientCertificateFingerprint = fingerprint_;

    body_ = std::make_shared<BodyState>();
    QPointer<Connection> self(this);
    body_->onConsumed = [self] {
        if (self)
            self->pump();
    };
    body_->onWaiting = [self] {
        if (self)
            self->readerWaiting();
    };
    request.body = std::make_shared<StreamedBody>(body_);

    keepAlive_ = head.keepAlive && !head.upgrade;
    expectContinue_ =
        head.http11 && head.headers.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    continueSent_ = false;
    draining_ = false;
    starvedMs_ = 0;
    bodyReceived_ = 0;
    handlerRunning_ = true;
    phase_ = Phase::Body;
    parser_.resume();

    const RouteHandler *handler = router_->match(request);
    if (!handler) {
        finishRequest(Router::notFound());
        return;
    }
    detachTask(run(self, router_, handler, std::move(request), body_), serverLog(),
               QStringLiteral("Request"));
}

// The router stays alive (and with it the handler, whose captures a coroutine lambda reads as it runs) until
// the handler is done, even when the server goes first.
QCoro::Task<> HttpServer::Connection::run(QPointer<Connection> self,
                                          [[maybe_unused]] std::shared_ptr<const Router> router,
                                          const RouteHandler *handler, HttpRequest request,
                                          std::shared_ptr<const BodyState> body) {
    HttpResponse response;
    try {
        response = co_await (*handler)(request);
        if (!isWellFormedResponse(response))
            throw HttpServerError("The handler's response cannot be sent (status " +
                                  std::to_string(response.status) + ")");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString what =
            QStringLiteral("Request failed: ") + QString::fromLatin1(request.method) + u' ' + request.path;
        if (body->malformed) {
            // The client's fault, not the handler's.
            serverLog().fine(what + QStringLiteral(" (malformed body)"));
            response = jsonReply(400, QStringLiteral("Bad request"));
        } else {
            if (self && !self->closed_)
                serverLog().warning(what, errorTypeName(error) + QStringLiteral(": ") + errorText(error));
            else
                serverLog().fine(what + QStringLiteral(" after its connection closed"));
            response = jsonReply(500, QStringLiteral("Internal server error"));
        }
    }
    if (self)
        self->finishRequest(std::move(response));
}

void HttpServer::Connection::readerWaiting() {
    if (closed_ || !socket_ || phase_ != Phase::Body)
        return;
    if (expectContinue_ && !continueSent_) {
        // RFC 9110 section 10.1.1: the client holds the body back until it hears that it is wanted.
        continueSent_ = true;
        send("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (wait_ != Wait::Body) {
        // The time the handler waits counts against the sender, less what its bytes so far earned, so a
        // trickle cannot keep restarting a timer.
        const qint64 allowance = qint64(limits_.transferTimeout.count()) +
                                 msForBytes(bodyReceived_, limits_.minBytesPerSecond) - starvedMs_;
        starvedClock_.start();
        startWait(Wait::Body, std::chrono::milliseconds(std::max<qint64>(0, allowance)));
    }
    pump();
}

void HttpServer::Connection::bodyArrived() {
    if (wait_ != Wait::Body)
        return;
    starvedMs_ += starvedClock_.elapsed();
    stopWait();
}

void HttpServer::Connection::finishRequest(HttpResponse response) {
    handlerRunning_ = false;
    if (closed_ || !socket_)
        return;
    if (phase_ == Phase::Body) {
        // An early reply: the handler left part of the body unread. Drop what is buffered, then read and
        // discard a small remainder within a deadline, or close rather than read a large or unknown one.
        bodyArrived();
        body_->fail(QStringLiteral("The request was already answered"));
        const std::optional<qint64> left = parser_.bodyBytesLeft();
        const bool clientHoldsBody = expectContinue_ && !continueSent_;
        if (keepAlive_ && left && *left <= limits_.drainBodyBytes && !clientHoldsBody) {
            draining_ = true;
            startWait(Wait::Drain, limits_.lingerTimeout);
        } else {
            keepAlive_ = false;
        }
    }
    send(serializeResponse(response, keepAlive_));
    if (!keepAlive_) {
        closeAfterWrite();
        return;
    }
    if (phase_ == Phase::Waiting)
        nextMessage();
    pump();
}

void HttpServer::Connection::nextMessage() {
    body_.reset();
    draining_ = false;
    expectContinue_ = false;
    continueSent_ = false;
    parser_.resume();
    phase_ = Phase::Head;
    idleSince_ = std::chrono::steady_clock::now();
    startWait(Wait::Idle, limits_.idleTimeout);
}

void HttpServer::Connection::failRequest(int status) {
    const QString message =
        status == 431 ? QStringLiteral("Request header fields too large") : QStringLiteral("Bad request");
    keepAlive_ = false;
    send(serializeResponse(jsonReply(status, message), false));
    closeAfterWrite();
}

void HttpServer::Connection::closeAfterWrite() {
    phase_ = Phase::Closing;
    stopWait(); // the write deadline covers the reply; the linger deadline what follows
    if (body_)
        body_->fail(QStringLiteral("The connection is closing"));
    if (flushed())
        linger();
}

void HttpServer::Connection::send(const QByteArray &bytes) {
    socket_->write(bytes);
    {
        // Hand the reply to the kernel now: QSslSocket would encrypt it on a queued call and the TCP socket
        // send it on its next write notification, a loop iteration or two later. The signals flush() emits
        // (bytes written, bytes read, errors) wait for our caller, which goes on as after any write.
        const QScopedValueRollback<bool> sending(sending_, true);
        const QScopedValueRollback<bool> pumping(pumping_, true);
        socket_->flush();
    }
    if (closed_ || !socket_)
        return;
    if (flushed()) {
        writeTimer_.stop();
        return;
    }
    if (!writeTimer_.isActive()) {
        writeClock_.start();
        writeAllowanceMs_ = qint64(limits_.transferTimeout.count());
    }
    writeAllowanceMs_ += msForBytes(bytes.size(), limits_.minBytesPerSecond);
    writeTimer_.start(int(
        std::clamp<qint64>(writeAllowanceMs_ - writeClock_.elapsed(), 0, std::numeric_limits<int>::max())));
}

bool HttpServer::Connection::flushed() const {
    return socket_->bytesToWrite() == 0 && socket_->encryptedBytesToWrite() == 0;
}

void HttpServer::Connection::onWritten() {
    if (sending_ || closed_ || !socket_ || !flushed())
        return;
    writeTimer_.stop();
    if (wait_ == Wait::Idle) {
        idleSince_ = std::chrono::steady_clock::now(); // idle from the moment the reply was delivered
        startWait(Wait::Idle, limits_.idleTimeout);
    }
    if (phase_ == Phase::Closing)
        linger();
    else
        pump();
}

void HttpServer::Connection::linger() {
    if (lingerFd_ >= 0 || closed_ || !socket_)
        return;
    // Closing with unread bytes in the kernel would reset the connection and the client could lose the
    // reply (curl reports a broken pipe). So: close_notify and a half-close, then read and drop what still
    // comes until the client closes, within a time and byte budget. Qt stops reading once it closes, so
    // the draining runs on a descriptor of our own.
    lingerFd_ = ::fcntl(int(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (lingerFd_ < 0) {
        drop();
        return;
    }
    startWait(Wait::Linger, limits_.lingerTimeout);
    socket_->disconnect(this);
    connect(socket_, &QAbstractSocket::disconnected, this, [this] { halfClose(); });
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this] {
        if (socket_)
            socket_->abort(); // our descriptor stays open
        halfClose();
    });
    socket_->disconnectFromHost(); // sends close_notify, then closes Qt's descriptor
    if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
        halfClose();
}

void HttpServer::Connection::halfClose() {
    if (closed_ || lingerNotifier_)
        return;
    ::shutdown(lingerFd_, SHUT_WR);
    lingerNotifier_ = new QSocketNotifier(lingerFd_, QSocketNotifier::Read, this);
    connect(lingerNotifier_, &QSocketNotifier::activated, this, [this] { discardLingering(); });
    discardLingering();
}

void HttpServer::Connection::discardLingering() {
    char sink[16 * 1024];
    while (!closed_) {
        const ssize_t n = ::read(lingerFd_, sink, sizeof(sink));
        if (n > 0) {
            lingered_ += n;
            if (lingered_ > limits_.lingerBytes)
                drop();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        drop(); // the client closed, or the connection broke
    }
}

void HttpServer::Connection::startWait(Wait wait, std::chrono::milliseconds limit) {
    wait_ = wait;
    deadline_.start(limit);
}

void HttpServer::Connection::stopWait() {
    wait_ = Wait::None;
    deadline_.stop();
}

void HttpServer::Connection::notePeak() {
    if (!server_ || !socket_)
        return;
    // The consumed part of pending_ is counted in the body (which may share it) or was a request head.
    const qint64 held = (pending_.size() - pendingOffset_) + (body_ ? body_->queued : 0) +
                        socket_->bytesAvailable() + socket_->encryptedBytesAvailable();
    server_->d->peakBuffered = std::max(server_->d->peakBuffered, held);
}

bool HttpServer::Impl::evictOne(const QList<Connection *> &among) {
    Connection *victim = nullptr;
    for (Connection *candidate : among) {
        const int rank = candidate->evictionRank();
        if (rank == 0)
            continue;
        if (!victim || rank > victim->evictionRank() ||
            (rank == victim->evictionRank() && candidate->idleSince() < victim->idleSince()))
            victim = candidate;
    }
    if (!victim)
        return false;
    serverLog().fine(QStringLiteral("Closing an idle connection to make room"));
    victim->drop();
    return true;
}

void HttpServer::Impl::accept(qintptr descriptor) {
    const QString address = peerAddressOf(descriptor);
    QList<Connection *> same;
    for (Connection *connection : std::as_const(connections))
        if (connection->clientAddress() == address)
            same.append(connection);
    const bool room = (same.size() < limits.maxConnectionsPerAddress || evictOne(same)) &&
                      (connections.size() < limits.maxConnections || evictOne(connections));
    if (!room) {
        QTcpSocket refused;
        if (refused.setSocketDescriptor(descriptor))
            refused.abort();
        serverLog().fine(QStringLiteral("Refused a connection: %1 are open, %2 from its address")
                             .arg(connections.size())
                             .arg(same.size()));
        return;
    }
    listener->startTls(descriptor);
    for (QSslSocket *socket : listener->findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly)) {
        if (socket->socketDescriptor() == descriptor) {
            connections.append(new Connection(q, socket, address));
            return;
        }
    }
}

HttpServer::HttpServer(std::shared_ptr<const Router> router, QSslCertificate certificate, QSslKey key,
                       HttpServerLimits limits, QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>()) {
    if (!router)
        throw HttpServerError("The server needs a router");
    if (certificate.isNull() || key.isNull())
        throw HttpServerError("The server needs a certificate and its private key");
    d->q = this;
    d->router = std::move(router);
    d->limits = limits;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Ask for the client's certificate so handlers see who connected, but accept any or none: peers are
    // self-signed and judged by fingerprint.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tls.setCaCertificates({});

    d->listener = new Listener(this);
    d->listener->setSslConfiguration(tls);
    d->listener->setHandshakeTimeout(int(limits.handshakeTimeout.count()));
    // The connection cap is ours; QTcpServer must not stop accepting before it.
    d->listener->setMaxPendingConnections(std::numeric_limits<int>::max());
    d->listener->onIncoming = [impl = d.get()](qintptr descriptor) { impl->accept(descriptor); };
    // Accepted sockets are already owned by their connections; only empty the queue.
    connect(d->listener, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (d->listener->hasPendingConnections())
            d->listener->nextPendingConnection();
    });
}

HttpServer::~HttpServer() {
    close();
    delete d->listener; // before the Impl its callback points at
}

void HttpServer::listen(const QHostAddress &address, quint16 port) {
    if (d->listener->isListening())
        throw HttpServerError("The server is already listening");
    if (!d->listener->listen(address, port))
        throw HttpServerError(d->listener->errorString().toStdString());
}

quint16 HttpServer::port() const {
    return d->listener->serverPort();
}

bool HttpServer::isListening() const {
    return d->listener->isListening();
}

void HttpServer::close() {
    d->listener->close();
    const QList<Connection *> open = d->connections;
    for (Connection *connection : open)
        connection->drop();
}

int HttpServer::openConnections() const {
    return int(d->connections.size());
}

qint64 HttpServer::peakBufferedBytes() const {
    return d->peakBuffered;
}
