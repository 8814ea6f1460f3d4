/*
 * Sends HTTPS requests to peers over pooled keep-alive connections and decides by fingerprint
 * whether a peer's certificate is acceptable. send hands the request to Impl::start, which queues
 * it under its endpoint; pump then gives it an idle or a new connection. From there socket signals
 * drive it through handshake, judgement, sending and receiving, while one timer per request
 * enforces the limit of the current phase. deliver or fail ends it by completing the result that
 * send awaits. The exchanges map owns running requests; pools and connections refer to them
 * weakly, so a finished request needs no removal from the queue.
 */
#include "net/peer/peer_http_client.h"

#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_wire.h"
#include "net/security_context.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

using namespace std::chrono_literals;
using Kind = PeerRequestError::Kind;

namespace {

// QTimer counts in int milliseconds; longer limits are waited out in steps of this size.
constexpr std::chrono::milliseconds timerStep = 24h;
// How much of a request may sit in the socket's buffers; the rest follows as they drain, so a large
// upload is not copied whole into the TLS layer.
constexpr qint64 writeWindow = 256 * 1024;
// Body pieces are kept smaller than the window so that the loop looks at the fill level between
// them; the buffers can exceed the window by about one piece.
constexpr qint64 writeChunk = 64 * 1024;
// How many decrypted reply bytes a socket buffers before we take them: the body limit applies to what the
// parser keeps, this bounds what waits in front of it.
constexpr qint64 readWindow = 64 * 1024;

// RFC 9110 9.2.2: a request that may be sent twice with the effect of once.
bool isIdempotent(const QByteArray &method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS" || method == "TRACE";
}

// Timers may be released from inside their own timeout handler.
struct LaterDeleter {
    // Stopping and disconnecting at once matters: the timer lives on until the event loop deletes
    // it and must not fire in between.
    void operator()(QTimer *timer) const {
        timer->stop();
        timer->disconnect();
        timer->deleteLater();
    }
};

QString closeReason(const QAbstractSocket &socket) {
    switch (socket.error()) {
    // A close without a recorded error leaves UnknownSocketError, whose own text would tell the
    // reader nothing.
    case QAbstractSocket::UnknownSocketError:
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("the peer closed the connection");
    default:
        return socket.errorString();
    }
}

} // namespace

// Compares exactly, so the argument must be spelled as the stored names are. The first match wins,
// and a missing header looks the same as an empty one.
QByteArray PeerResponse::header(const QByteArray &lowerName) const {
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

namespace {

// Streams a file whose length is fixed when it is opened: growth is ignored, and a file that turns
// out shorter is an error.
class FileBody : public PeerBodySource {
public:
    explicit FileBody(const QString &path) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly))
            throw PeerRequestError(Kind::BodySourceFailed,
                                   QStringLiteral("Cannot open %1: %2").arg(path, file_.errorString()));
        size_ = file_.size();
    }
    qint64 size() const override { return size_; }
    QByteArray read(qint64 maxBytes) override {
        // With 100 bytes at opening, 90 read and the file now 150 long, this asks for 10, so the
        // total that writeMore works with stays right.
        const QByteArray bytes = file_.read(std::min(maxBytes, size_ - file_.pos()));
        if (bytes.isEmpty() && file_.pos() < size_)
            throw PeerRequestError(Kind::BodySourceFailed, file_.errorString());
        return bytes;
    }

private:
    QFile file_;
    qint64 size_ = 0;
};

} // namespace

// Opens the file at once, so an unreadable path throws here and not when the request is sent.
std::shared_ptr<PeerBodySource> openPeerFileBody(const QString &path) {
    return std::make_shared<FileBody>(path);
}

PeerRequestError::PeerRequestError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

// One keep-alive connection to an endpoint. Plain QObject (no signals of its own): the socket's signals are
// connected with this object as context, so dropping it cuts them all.
class PeerHttpClient::Connection : public QObject {
public:
    // Connecting lasts until a certificate has been read, Busy carries one request, Idle waits in
    // the pool. Closed is final: drop sets it, and the object then merely waits for deletion.
    enum class State { Connecting, Busy, Idle, Closed };

    Connection(QString key, QString host, quint16 port, QObject *parent)
        : QObject(parent), key(std::move(key)), host(std::move(host)), port(port),
          socket(new QSslSocket(this)), idleTimer(new QTimer(this)) {
        idleTimer->setSingleShot(true);
    }

    const QString key;
    const QString host;
    const quint16 port;
    QSslSocket *const socket;
    QTimer *const idleTimer;
    State state = State::Connecting;
    // Lower-case hex, empty until the handshake is done.
    QString fingerprint;
    int served = 0;        // replies carried so far
    bool gotBytes = false; // of the reply in progress
    PeerResponseParser parser;
    // Typed as void because Exchange is declared later, inside Impl; exchangeOf casts it back.
    // Weak, so a connection cannot keep a finished request alive.
    std::weak_ptr<void> exchange;
};

struct PeerHttpClient::Impl {
    struct Exchange {
        // A request on a new connection passes through these in order. One on a reused connection
        // skips Connecting, a retry goes back to it, and Done can follow any phase and is final.
        enum class Phase { Waiting, Connecting, Sending, Receiving, Done };

        PeerRequest request;
        QString host;
        quint16 port = 0;
        QString key;
        QString endpoint; // "host:port" for messages
        QByteArray head;
        // With a head of 300 bytes and queued at 1300, the next byte to send is number 1000 of the
        // body, counted from 0.
        qint64 queued = 0; // bytes of head and body handed to the socket
        QByteArray chunk;  // read from the body source, not yet all handed to the socket
        qint64 chunkOffset = 0;
        Completer<PeerResponse> result;
        Phase phase = Phase::Waiting;
        QPointer<Connection> connection;
        bool retried = false;
        std::unique_ptr<QTimer, LaterDeleter> timer;
        QDeadlineTimer deadline;
        Kind timeoutKind = Kind::ConnectTimeout;
        std::chrono::milliseconds limit{0};
    };
    using ExchangePtr = std::shared_ptr<Exchange>;

    struct Pool {
        // Not owned here: the connections are children of the client, and drop takes them out
        // before they are deleted.
        std::vector<Connection *> connections;
        std::deque<std::weak_ptr<Exchange>> waiting;
    };

    Impl(PeerHttpClient *q, StoredSecurityContext identity,
         std::shared_ptr<PeerFingerprintStore> fingerprints)
        : q(q), identity(std::move(identity)),
          fingerprints(fingerprints ? std::move(fingerprints) : std::make_shared<PeerFingerprintStore>()) {}

    PeerHttpClient *const q;
    const StoredSecurityContext identity;
    const std::shared_ptr<PeerFingerprintStore> fingerprints;
    std::optional<QSslConfiguration> tls;
    std::map<QString, Pool> pools;
    // Keeps running requests alive; finish removes the entry, and after that only local pointers
    // hold the exchange.
    std::unordered_map<Exchange *, ExchangePtr> exchanges;
    bool pumping = false;
    std::set<QString> pendingPumps;
    qint64 largestBodyHeld = 0;

    const PeerClientOptions &options() const { return q->options_; }

    static ExchangePtr exchangeOf(const Connection *conn) {
        return std::static_pointer_cast<Exchange>(conn->exchange.lock());
    }

    const QSslConfiguration &tlsConfiguration() {
        // Built at the first request and reused. If the identity is unusable, tls stays empty and
        // the next request throws as well.
        if (!tls) {
            const QSslCertificate certificate(certificatePem(identity).toLatin1(), QSsl::Pem);
            const QSslKey key(privateKeyPem(identity).toLatin1(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
            if (certificate.isNull() || key.isNull())
                throw PeerRequestError(Kind::InvalidRequest,
                                       QStringLiteral("The device identity cannot be used for TLS"));
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate);
            config.setPrivateKey(key);
            // Peers are self-signed: no authority and no host name vouch for them, their fingerprint does.
            config.setCaCertificates({});
            // Asks for the peer's certificate without failing the handshake over it, which leaves
            // the verdict to judge.
            config.setPeerVerifyMode(QSslSocket::QueryPeer);
            tls = config;
        }
        return *tls;
    }

    Completer<PeerResponse> start(PeerRequest request) {
        const QUrl url = request.url;
        const int port = url.port(443);
        // Problems found up to the registration below are thrown, since nothing has been queued
        // yet that would have to be undone.
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || port < 1)
            throw PeerRequestError(Kind::InvalidRequest,
                                   QStringLiteral("Invalid peer URL ") + url.toDisplayString());
        // Called for its exception: a bad identity shows up here, before the request is
        // registered, and not inside open.
        tlsConfiguration();
        auto ex = std::make_shared<Exchange>();
        ex->head = serializePeerRequestHead(request);
        ex->host = url.host();
        ex->port = quint16(port);
        ex->key = PeerFingerprintStore::endpointKey(ex->host, ex->port);
        ex->endpoint = ex->host + QLatin1Char(':') + QString::number(port);
        ex->request = std::move(request);
        ex->timer.reset(new QTimer);
        ex->timer->setSingleShot(true);
        ex->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<Exchange> weak = ex;
        // A strong pointer here would make the exchange own itself through its timer.
        QObject::connect(ex->timer.get(), &QTimer::timeout, q, [this, weak] { onTimer(weak.lock()); });
        exchanges.emplace(ex.get(), ex);
        Completer<PeerResponse> result = ex->result;

        if (ex->request.cancel) {
            if (ex->request.cancel->isCompleted()) {
                fail(ex, Kind::Canceled, canceledText(ex));
                return result;
            }
            // The returned task is not kept; it runs on by itself and refers to client and request
            // weakly.
            watchCancel(*ex->request.cancel, QPointer<PeerHttpClient>(q), weak);
        }
        // Waiting for a free connection counts as connecting.
        arm(ex, options().connectTimeout, Kind::ConnectTimeout);
        // Even with an idle connection at hand the request goes through the queue, so earlier ones
        // are served first.
        pools[ex->key].waiting.push_back(weak);
        pump(ex->key);
        return result;
    }

    // Resumes when the caller's cancel completer fires; the client may be gone by then.
    static QCoro::Task<> watchCancel(Completer<> cancel, QPointer<PeerHttpClient> client,
                                     std::weak_ptr<Exchange> weak) {
        try {
            co_await cancel;
        } catch (...) {
            // A cancel completed with an error still cancels.
        }
        if (!client)
            co_return;
        const ExchangePtr ex = weak.lock();
        if (!ex || ex->phase == Exchange::Phase::Done)
            co_return;
        Impl &self = *client->d;
        self.fail(ex, Kind::Canceled, canceledText(ex));
        self.pump(ex->key);
    }

    static QString canceledText(const ExchangePtr &ex) {
        return QStringLiteral("The request to %1 was canceled").arg(ex->endpoint);
    }

    // Each phase replaces the limit of the one before. Without a limit the timer stays stopped,
    // and the phase may last as long as the connection does.
    void arm(const ExchangePtr &ex, std::optional<std::chrono::milliseconds> limit, Kind kind) {
        ex->timer->stop();
        ex->timeoutKind = kind;
        if (!limit)
            return;
        ex->limit = *limit;
        ex->deadline = QDeadlineTimer(*limit, Qt::PreciseTimer);
        ex->timer->start(std::clamp(*limit, std::chrono::milliseconds(0), timerStep));
    }

    void onTimer(const ExchangePtr &ex) {
        if (!ex || ex->phase == Exchange::Phase::Done)
            return;
        // A limit of 60 hours wakes here after 24 and 48 hours and restarts the timer, the second
        // time for the last 12; at 60 the request fails.
        if (!ex->deadline.hasExpired()) {
            const auto remaining = std::chrono::milliseconds(ex->deadline.remainingTime());
            // At least 1 ms, so a remainder rounded down to zero does not spin.
            ex->timer->start(std::clamp(remaining, std::chrono::milliseconds(1), timerStep));
            return;
        }
        const qint64 ms = ex->limit.count();
        switch (ex->timeoutKind) {
        case Kind::SendTimeout:
            fail(ex, Kind::SendTimeout,
                 QStringLiteral("Sending the request to %1 timed out after %2 ms").arg(ex->endpoint).arg(ms));
            break;
        case Kind::ReceiveTimeout:
            fail(ex, Kind::ReceiveTimeout,
                 QStringLiteral("No complete reply from %1 within %2 ms").arg(ex->endpoint).arg(ms));
            break;
        default:
            fail(ex, Kind::ConnectTimeout,
                 QStringLiteral("Connecting to %1 timed out after %2 ms").arg(ex->endpoint).arg(ms));
            break;
        }
        pump(ex->key);
    }

    // Hands waiting requests to idle or new connections. Re-entrant calls (a socket failing synchronously
    // while it is opened) are queued and handled by the outermost call, which alone drops empty pools.
    void pump(const QString &key) {
        pendingPumps.insert(key);
        if (pumping)
            return;
        pumping = true;
        while (!pendingPumps.empty()) {
            const QString next = *pendingPumps.begin();
            pendingPumps.erase(pendingPumps.begin());
            pumpPool(next);
            const auto pool = pools.find(next);
            if (pool != pools.end() && pool->second.connections.empty() && pool->second.waiting.empty())
                pools.erase(pool);
        }
        pumping = false;
    }

    void pumpPool(const QString &key) {
        for (;;) {
            // Searched anew in every round: open and reuse can run handlers that change the pools,
            // so no reference is carried over.
            const auto found = pools.find(key);
            if (found == pools.end())
                return;
            Pool &pool = found->second;
            ExchangePtr ex;
            while (!pool.waiting.empty() && !ex) {
                ex = pool.waiting.front().lock();
                // Requests that were canceled or timed out while waiting are still in the queue
                // and are discarded here.
                if (!ex || ex->phase != Exchange::Phase::Waiting) {
                    ex.reset();
                    pool.waiting.pop_front();
                }
            }
            if (!ex)
                return;
            // From the back, so the most recently opened idle connection is taken and older ones
            // can run into their idle timeout.
            const auto idle = std::find_if(pool.connections.rbegin(), pool.connections.rend(),
                                           [](Connection *c) { return c->state == Connection::State::Idle; });
            if (idle != pool.connections.rend()) {
                pool.waiting.pop_front();
                reuse(*idle, ex);
            } else if (int(pool.connections.size()) < std::max(1, options().maxConnectionsPerHost)) {
                // A configured maximum below one counts as one; otherwise requests would sit in
                // the queue until they time out.
                pool.waiting.pop_front();
                open(ex);
            } else {
                return;
            }
        }
    }

    // Also used by the retry in onClosed, which passes by the queue. The pool entry and both links
    // are set before connecting, because a failure can call onClosed within this call.
    void open(const ExchangePtr &ex) {
        auto *conn = new Connection(ex->key, ex->host, ex->port, q);
        pools[ex->key].connections.push_back(conn);
        conn->exchange = ex;
        ex->connection = conn;
        ex->phase = Exchange::Phase::Connecting;
        QSslSocket *socket = conn->socket;
        socket->setSslConfiguration(tlsConfiguration());
        // Peers are on the local network; a system proxy must not see (or break) these connections.
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->setReadBufferSize(readWindow);
        QObject::connect(socket, &QSslSocket::encrypted, conn, [this, conn] { onEncrypted(conn); });
        QObject::connect(socket, &QIODevice::readyRead, conn, [this, conn] { onReadyRead(conn); });
        // Both write signals are needed: writeMore switches to receiving only when the plain and
        // the encrypted buffer are empty.
        QObject::connect(socket, &QIODevice::bytesWritten, conn, [this, conn] { onWritten(conn); });
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, conn, [this, conn] { onWritten(conn); });
        // An error can be followed by disconnected as well; drop cuts the signals, so the closing
        // is handled once.
        QObject::connect(socket, &QAbstractSocket::errorOccurred, conn, [this, conn] { onClosed(conn); });
        QObject::connect(socket, &QAbstractSocket::disconnected, conn, [this, conn] { onClosed(conn); });
        QObject::connect(conn->idleTimer, &QTimer::timeout, conn, [this, conn] {
            if (conn->state != Connection::State::Idle)
                return;
            const QString key = conn->key;
            drop(conn);
            pump(key);
        });
        // May fail synchronously (a refused loopback port); onClosed then handles it.
        socket->connectToHostEncrypted(ex->host, ex->port);
    }

    // There is no handshake here, so the request goes straight from Waiting to Sending. If judge
    // refuses, the connection is already closed and the loop in pumpPool takes the next request.
    void reuse(Connection *conn, const ExchangePtr &ex) {
        conn->idleTimer->stop();
        conn->state = Connection::State::Busy;
        conn->exchange = ex;
        ex->connection = conn;
        // The pins may have changed since this connection's handshake.
        if (judge(conn, ex))
            startSending(conn, ex);
    }

    // The certificate decision for one request on one connection: record what the endpoint presented, then
    // accept it only if the pins (and the request's expected fingerprint) allow it.
    bool judge(Connection *conn, const ExchangePtr &ex) {
        fingerprints->recordPresentedFingerprint(conn->fingerprint, conn->host, conn->port);
        QString problem;
        // Pins are checked first and an endpoint without any passes; an expected fingerprint, if
        // given, then has to match in addition.
        if (!fingerprints->acceptPinnedCertificate(conn->fingerprint, conn->host, conn->port)) {
            problem = QStringLiteral("Rejected the certificate of %1: fingerprint %2 is not pinned for it")
                          .arg(ex->endpoint, conn->fingerprint);
        } else if (ex->request.expectedFingerprint &&
                   conn->fingerprint != ex->request.expectedFingerprint->toLower()) {
            problem = QStringLiteral("Rejected the certificate of %1: fingerprint %2, expected %3")
                          .arg(ex->endpoint, conn->fingerprint, ex->request.expectedFingerprint->toLower());
        }
        if (problem.isEmpty())
            return true;
        // Another connection to this endpoint would present the same certificate, so this one goes too.
        fail(ex, Kind::BadCertificate, problem);
        return false;
    }

    void onEncrypted(Connection *conn) {
        if (conn->state != Connection::State::Connecting)
            return;
        const ExchangePtr ex = exchangeOf(conn);
        const QString key = conn->key;
        if (!ex || ex->phase != Exchange::Phase::Connecting) {
            drop(conn);
            pump(key);
            return;
        }
        const QSslCertificate certificate = conn->socket->peerCertificate();
        // QueryPeer lets a handshake succeed without a peer certificate, so the case has to be
        // caught here.
        if (certificate.isNull()) {
            fail(ex, Kind::BadCertificate, QStringLiteral("%1 presented no certificate").arg(ex->endpoint));
            pump(key);
            return;
        }
        // toHex gives lower case, the form the store and judge compare with.
        conn->fingerprint = QString::fromLatin1(
            QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex());
        conn->state = Connection::State::Busy;
        if (judge(conn, ex))
            startSending(conn, ex);
        pump(key);
    }

    // Everything left from an earlier attempt or an earlier request on this connection is reset,
    // since a retry sends head and body from the start.
    void startSending(Connection *conn, const ExchangePtr &ex) {
        ex->phase = Exchange::Phase::Sending;
        ex->queued = 0;
        ex->chunk.clear();
        ex->chunkOffset = 0;
        conn->gotBytes = false;
        // A reply to HEAD has no body even when its headers give a length. A negative reply limit
        // counts as zero.
        conn->parser.reset(ex->request.method == "HEAD", std::max<qint64>(0, ex->request.maxReplyBytes));
        arm(ex, options().sendTimeout.value_or(options().connectTimeout), Kind::SendTimeout);
        writeMore(conn, ex);
    }

    // Fills the socket up to the window and returns; onWritten calls it again as the buffers
    // drain, and queued tells where to go on.
    void writeMore(Connection *conn, const ExchangePtr &ex) {
        QSslSocket *socket = conn->socket;
        const std::shared_ptr<PeerBodySource> &source = ex->request.bodySource;
        const qint64 headSize = ex->head.size();
        const qint64 bodySize = source ? source->size() : ex->request.body.size();
        const qint64 total = headSize + bodySize;
        // Plain bytes and bytes already encrypted both count. For a 1 MiB body, with nothing
        // leaving the socket, the loop stops after about four pieces.
        while (ex->queued < total && socket->bytesToWrite() + socket->encryptedBytesToWrite() < writeWindow) {
            const bool inHead = ex->queued < headSize;
            const char *data = nullptr;
            qint64 size = 0;
            if (inHead) {
                data = ex->head.constData() + ex->queued;
                size = headSize - ex->queued;
            } else if (source) {
                if (ex->chunkOffset >= ex->chunk.size() &&
                    !readChunk(ex, std::min(writeChunk, total - ex->queued)))
                    return;
                data = ex->chunk.constData() + ex->chunkOffset;
                size = ex->chunk.size() - ex->chunkOffset;
            } else {
                data = ex->request.body.constData() + (ex->queued - headSize);
                size = std::min(writeChunk, total - ex->queued);
            }
            const qint64 written = socket->write(data, size);
            if (written <= 0) {
                // This may end or retry the request, so nothing of it may be touched afterwards.
                onClosed(conn);
                return;
            }
            ex->queued += written;
            if (!inHead && source)
                ex->chunkOffset += written;
            if (!inHead && ex->request.onBodyProgress)
                ex->request.onBodyProgress(ex->queued - headSize, bodySize);
        }
        // The receive limit starts when the last byte has left both buffers, so a slow upload is
        // not charged to it.
        if (ex->queued == total && socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0) {
            ex->phase = Exchange::Phase::Receiving;
            arm(ex, options().receiveTimeout, Kind::ReceiveTimeout);
        }
    }

    // The next piece of a streamed body. False when the source gives none: the request then fails, though
    // not from here (this may run inside the socket's own signal, where aborting it breaks the TLS layer).
    bool readChunk(const ExchangePtr &ex, qint64 maxBytes) {
        QString problem;
        try {
            ex->chunk = ex->request.bodySource->read(maxBytes);
            if (ex->chunk.isEmpty())
                problem = QStringLiteral("the body ended early");
        } catch (const std::exception &e) {
            problem = QString::fromUtf8(e.what());
        }
        ex->chunkOffset = 0;
        if (problem.isEmpty())
            return true;
        ex->chunk.clear();
        std::weak_ptr<Exchange> weak = ex;
        // Until this runs, a write signal can make writeMore read again and schedule a second
        // call; that one finds the request done.
        QTimer::singleShot(0, q, [this, weak, problem] {
            const ExchangePtr failed = weak.lock();
            if (!failed || failed->phase == Exchange::Phase::Done)
                return;
            const QString key = failed->key;
            fail(failed, Kind::BodySourceFailed,
                 QStringLiteral("The request body for %1 could not be read: %2")
                     .arg(failed->endpoint, problem));
            pump(key);
        });
        return false;
    }

    void onWritten(Connection *conn) {
        const ExchangePtr ex = exchangeOf(conn);
        // The handshake writes bytes too, and those signals must not start the request before the
        // certificate has been judged.
        if (conn->state == Connection::State::Busy && ex && ex->phase == Exchange::Phase::Sending)
            writeMore(conn, ex);
    }

    void onReadyRead(Connection *conn) {
        if (conn->state == Connection::State::Closed)
            return;
        const QByteArray bytes = conn->socket->readAll();
        if (bytes.isEmpty())
            return;
        const QString key = conn->key;
        const ExchangePtr ex = exchangeOf(conn);
        // A reply may start while the request is still being sent, so both phases are accepted.
        if (conn->state != Connection::State::Busy || !ex ||
            (ex->phase != Exchange::Phase::Sending && ex->phase != Exchange::Phase::Receiving)) {
            // Bytes nobody asked for: this stream no longer lines up with our requests.
            if (ex)
                fail(ex, Kind::MalformedReply, QStringLiteral("Unexpected bytes from %1").arg(ex->endpoint));
            drop(conn);
            pump(key);
            return;
        }
        // From now on a lost connection no longer leads to a retry of this request.
        conn->gotBytes = true;
        const PeerResponseParser::Progress progress = conn->parser.feed(bytes);
        largestBodyHeld = std::max(largestBodyHeld, conn->parser.bodyBytes());
        switch (progress) {
        case PeerResponseParser::Progress::NeedMore:
            return;
        case PeerResponseParser::Progress::Malformed:
            fail(ex, Kind::MalformedReply,
                 QStringLiteral("Malformed reply from %1: %2").arg(ex->endpoint, conn->parser.errorText()));
            break;
        case PeerResponseParser::Progress::TooLarge:
            failTooLarge(ex);
            break;
        case PeerResponseParser::Progress::Complete:
            deliver(conn, ex, false);
            break;
        }
        pump(key);
    }

    // The last buffered bytes are read first, since they may complete the reply. What remains is
    // sorted in order: no request, failed connecting, a reply that ends with the stream, one that
    // is too large, a retry, and otherwise an error.
    void onClosed(Connection *conn) {
        if (conn->state == Connection::State::Busy && conn->socket->bytesAvailable() > 0)
            onReadyRead(conn);
        if (conn->state == Connection::State::Closed)
            return;
        const QString key = conn->key;
        const ExchangePtr ex = exchangeOf(conn);
        const QString reason = closeReason(*conn->socket);
        if (!ex || ex->phase == Exchange::Phase::Done) {
            drop(conn);
        } else if (conn->state == Connection::State::Connecting) {
            fail(ex, Kind::ConnectionFailed,
                 QStringLiteral("Connecting to %1 failed: %2").arg(ex->endpoint, reason));
        } else if (const auto progress = conn->parser.finish();
                   progress == PeerResponseParser::Progress::Complete) {
            // A body that runs to the end of the stream.
            deliver(conn, ex, true);
        } else if (progress == PeerResponseParser::Progress::TooLarge) {
            failTooLarge(ex);
        } else if (!conn->gotBytes && conn->served > 0 && !ex->retried && isIdempotent(ex->request.method) &&
                   !ex->request.bodySource) {
            // The peer dropped a kept-alive connection just as we reused it: once more on a fresh one. Only
            // for requests that may run twice: the peer may have carried this one out before closing.
            ex->retried = true;
            // Unlinked first, so the old connection goes while the request lives on. Requests with
            // a streamed body do not get here, because nothing rewinds their source.
            ex->connection = nullptr;
            drop(conn);
            // The new attempt gets a full connect limit of its own.
            arm(ex, options().connectTimeout, Kind::ConnectTimeout);
            // Dropping the old connection freed its place in the pool, so the maximum still holds.
            open(ex);
        } else {
            fail(ex, Kind::ConnectionFailed,
                 QStringLiteral("The connection to %1 closed before a complete reply (%2)")
                     .arg(ex->endpoint, reason));
        }
        pump(key);
    }

    void deliver(Connection *conn, const ExchangePtr &ex, bool closing) {
        PeerResponse response = conn->parser.takeResponse();
        response.presentedFingerprint = conn->fingerprint;
        ++conn->served;
        // Reuse needs a stream that lines up with the next request: a reply that came while the
        // upload was still running, or extra bytes behind it, means closing.
        const bool reusable = !closing && conn->parser.keepAlive() && !conn->parser.hasTrailingBytes() &&
                              ex->phase == Exchange::Phase::Receiving &&
                              conn->socket->state() == QAbstractSocket::ConnectedState;
        ex->connection = nullptr;
        conn->exchange.reset();
        if (reusable) {
            conn->state = Connection::State::Idle;
            conn->idleTimer->start(
                std::clamp(options().idleTimeout, std::chrono::milliseconds(0), timerStep));
        } else {
            drop(conn);
        }
        finish(ex);
        // Last, because completing may resume the caller at once, and it may send again; the pool
        // has to be in order by then.
        ex->result.complete(std::move(response));
    }

    void failTooLarge(const ExchangePtr &ex) {
        fail(ex, Kind::ReplyTooLarge,
             QStringLiteral("The reply from %1 is larger than %2 bytes")
                 .arg(ex->endpoint)
                 .arg(ex->request.maxReplyBytes));
    }

    // The one way a registered request ends in an error. It closes the connection but does not
    // pump, so callers do that where requests may be waiting. The check for Done keeps the result
    // from being completed twice.
    void fail(const ExchangePtr &ex, Kind kind, const QString &message) {
        if (ex->phase == Exchange::Phase::Done)
            return;
        // A connection in the middle of this request cannot carry another one.
        if (Connection *conn = ex->connection.data(); conn && exchangeOf(conn) == ex)
            drop(conn);
        ex->connection = nullptr;
        finish(ex);
        ex->result.completeError(std::make_exception_ptr(PeerRequestError(kind, message)));
    }

    // Removing the entry gives up the map's hold on the exchange, so callers must have a pointer
    // of their own.
    void finish(const ExchangePtr &ex) {
        ex->phase = Exchange::Phase::Done;
        ex->timer->stop();
        exchanges.erase(ex.get());
    }

    // A second call does nothing. The request is not informed, so the caller has to end it or move
    // it elsewhere.
    void drop(Connection *conn) {
        if (conn->state == Connection::State::Closed)
            return;
        conn->state = Connection::State::Closed;
        conn->exchange.reset();
        conn->idleTimer->stop();
        // abort can emit disconnected, which would lead back into onClosed if the handlers were
        // still attached.
        QObject::disconnect(conn->socket, nullptr, conn, nullptr);
        QObject::disconnect(conn->idleTimer, nullptr, conn, nullptr);
        conn->socket->abort();
        if (const auto pool = pools.find(conn->key); pool != pools.end())
            std::erase(pool->second.connections, conn);
        // Deferred, as this can run inside a signal of the connection's own socket.
        conn->deleteLater();
    }

    // Both lists are copies because fail and drop change the containers being walked. No pump
    // follows, so queued requests do not open connections on the way out.
    void closeAll() {
        std::vector<ExchangePtr> inFlight;
        for (const auto &[raw, ex] : exchanges)
            inFlight.push_back(ex);
        for (const ExchangePtr &ex : inFlight)
            fail(ex, Kind::Canceled, canceledText(ex) + QStringLiteral(": the client was closed"));
        std::vector<Connection *> open;
        for (const auto &[key, pool] : pools)
            open.insert(open.end(), pool.connections.begin(), pool.connections.end());
        for (Connection *conn : open)
            drop(conn);
        pools.clear();
        pendingPumps.clear();
    }
};

PeerHttpClient::PeerHttpClient(PeerClientOptions options, StoredSecurityContext identity,
                               std::shared_ptr<PeerFingerprintStore> fingerprints, QObject *parent)
    : QObject(parent), options_(std::move(options)),
      d(std::make_unique<Impl>(this, std::move(identity), std::move(fingerprints))) {}

// Waiting callers get Canceled now, while the members their requests use still exist.
PeerHttpClient::~PeerHttpClient() {
    d->closeAll();
}

QCoro::Task<PeerResponse> PeerHttpClient::send(PeerRequest request) {
    // The exchange lives in the client's event handlers; this frame only waits for its outcome, so it never
    // touches the client again once suspended.
    Completer<PeerResponse> result = d->start(std::move(request));
    co_return co_await result;
}

void PeerHttpClient::close() {
    d->closeAll();
}

qint64 PeerHttpClient::largestReplyBodyHeld() const {
    return d->largestBodyHeld;
}

std::unique_ptr<PeerHttpClient> createPeerHttpClient(std::chrono::milliseconds connectTimeout,
                                                     StoredSecurityContext identity,
                                                     std::shared_ptr<PeerFingerprintStore> fingerprints,
                                                     std::optional<std::chrono::milliseconds> receiveTimeout,
                                                     std::optional<std::chrono::milliseconds> sendTimeout,
                                                     std::chrono::milliseconds idleTimeout, bool decompress) {
    PeerClientOptions options;
    options.connectTimeout = connectTimeout;
    options.receiveTimeout = receiveTimeout;
    // Without a send limit of its own, sending gets as long as connecting.
    options.sendTimeout = sendTimeout.value_or(connectTimeout);
    options.idleTimeout = idleTimeout;
    options.decompress = decompress;
    return std::make_unique<PeerHttpClient>(options, std::move(identity), std::move(fingerprints));
}
