#include "core/app_container.h"
#include "core/model/device.h"
#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_fingerprint_store_holder.h"
#include "net/peer/peer_http_client.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context.h"
#include "support/await_task.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Kind = PeerRequestError::Kind;

namespace {

QByteArray okReply(const QByteArray &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString fingerprintOf(const QSslCertificate &certificate) {
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex());
}

// The error a request ended with, or none when it got a reply.
std::optional<PeerRequestError> failureOf(QCoro::Task<PeerResponse> task) {
    try {
        awaitTask(std::move(task));
    } catch (const PeerRequestError &error) {
        return error;
    }
    return std::nullopt;
}

// A small HTTPS responder on 127.0.0.1 with its own identity. It reads requests with a Content-Length body
// (or none) and answers each as the test's handler says.
class TestServer : public QObject {
    Q_OBJECT
public:
    enum class Action { Reply, ReplyThenClose, Close, Silent };
    struct Answer {
        Action action = Action::Reply;
        QByteArray bytes = okReply("ok");
    };
    struct Request {
        int connection = 0;
        QByteArray head;
        QByteArray body;
        QByteArray requestLine() const { return head.left(head.indexOf("\r\n")); }
        QList<QByteArray> headerLines() const {
            QList<QByteArray> lines = head.trimmed().split('\n').mid(1);
            for (QByteArray &line : lines)
                line = line.trimmed();
            return lines;
        }
    };
    using Handler = std::function<Answer(const Request &)>;

    explicit TestServer(const StoredSecurityContext &identity, Handler handler = {})
        : handler_(std::move(handler)) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(certificatePem(identity).toLatin1(), QSsl::Pem));
        config.setPrivateKey(QSslKey(privateKeyPem(identity).toLatin1(), QSsl::Rsa));
        // Ask for the client's certificate without judging it.
        config.setPeerVerifyMode(QSslSocket::QueryPeer);
        server_.setSslConfiguration(config);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &TestServer::accept);
        if (!server_.listen(QHostAddress::LocalHost, 0))
            qFatal("The test server cannot listen");
    }

    ~TestServer() override {
        // The sockets go with the server; their handlers must not run on a half-destroyed responder.
        for (QSslSocket *socket : server_.findChildren<QSslSocket *>())
            socket->disconnect(this);
    }

    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/x")) const {
        return peerUrl(path, QStringLiteral("127.0.0.1"), port());
    }

    bool stopReading = false;
    QList<Request> requests;
    int connections = 0;
    QStringList clientFingerprints;

Q_SIGNALS:
    void requestReceived();
    void connectionClosed();

private:
    void accept() {
        while (QTcpSocket *tcp = server_.nextPendingConnection()) {
            auto *socket = static_cast<QSslSocket *>(tcp);
            const int id = connections++;
            clientFingerprints.append(fingerprintOf(socket->peerCertificate()));
            if (stopReading) {
                // Let the buffers fill up so that the client's writes stall.
                socket->setReadBufferSize(16 * 1024);
                continue;
            }
            connect(socket, &QIODevice::readyRead, this, [this, socket, id] { read(socket, id); });
            connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
                Q_EMIT connectionClosed();
            });
            read(socket, id);
        }
    }

    void read(QSslSocket *socket, int id) {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end + 4);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < end + 4 + length)
                return;
            const Request request{id, head, buffer.mid(end + 4, length)};
            buffer.remove(0, end + 4 + length);
            requests.append(request);
            const Answer answer = handler_ ? handler_(request) : Answer{};
            Q_EMIT requestReceived();
            switch (answer.action) {
            case Action::Reply:
                socket->write(answer.bytes);
                break;
            case Action::ReplyThenClose:
                socket->write(answer.bytes);
                socket->disconnectFromHost();
                return;
            case Action::Close:
                socket->disconnectFromHost();
                return;
            case Action::Silent:
                break;
            }
        }
    }

    QSslServer server_;
    Handler handler_;
    QHash<QSslSocket *, QByteArray> buffers_;
};

} // namespace

class TestPeerHttpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QSslSocket::supportsSsl());
        own_ = generateSecurityContext();
        peer_ = generateSecurityContext();
    }
    void init() { store_ = std::make_shared<PeerFingerprintStore>(); }

    void requestAndClientCertificate() {
        TestServer server(peer_);
        PeerHttpClient client({}, own_, store_);
        PeerRequest request;
        request.method = "POST";
        request.url = server.url(QStringLiteral("/orvane/remote/pair?x=1"));
        request.headers = {{"content-type", "application/json"}, {"x-extra", "v"}};
        request.body = "{\"a\":1}";
        const PeerResponse response = awaitTask(client.send(request));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("ok"));
        QCOMPARE(response.presentedFingerprint, peer_.certificateHash);
        QCOMPARE(store_->lastSeen().at(
                     PeerFingerprintStore::endpointKey(QStringLiteral("127.0.0.1"), server.port())),
                 peer_.certificateHash);
        // The server saw this device's certificate.
        QCOMPARE(server.clientFingerprints, QStringList{own_.certificateHash});
        QCOMPARE(server.requests.size(), 1);
        const TestServer::Request &seen = server.requests.first();
        QCOMPARE(seen.requestLine(), QByteArray("POST /orvane/remote/pair?x=1 HTTP/1.1"));
        const QList<QByteArray> expectedHeaders{
            "Host: 127.0.0.1:" + QByteArray::number(server.port()),
            "content-type: application/json",
            "x-extra: v",
            "Content-Length: 7",
        };
        QCOMPARE(seen.headerLines(), expectedHeaders);
        QCOMPARE(seen.body, QByteArray("{\"a\":1}"));
    }

    void replyForms_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const int reply = int(TestServer::Action::Reply);
        const int replyThenClose = int(TestServer::Action::ReplyThenClose);
        QTest::newRow("content-length")
            << reply << okReply("hello") << QByteArray("GET") << 200 << QByteArray("hello");
        QTest::newRow("chunked") << reply
                                 << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                                 << QByteArray("GET") << 200 << QByteArray("hello world");
        QTest::newRow("until close") << replyThenClose
                                     << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it")
                                     << QByteArray("GET") << 200 << QByteArray("all of it");
        QTest::newRow("error status is a reply")
            << reply << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
            << QByteArray("GET") << 404 << QByteArray("not found");
        QTest::newRow("interim reply skipped")
            << reply << QByteArray("HTTP/1.1 100 Continue\r\n\r\n" + okReply("after")) << QByteArray("GET")
            << 200 << QByteArray("after");
        QTest::newRow("head has no body")
            << reply << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n") << QByteArray("HEAD")
            << 200 << QByteArray();
    }
    void replyForms() {
        QFETCH(int, action);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestServer server(peer_, [&](const TestServer::Request &) {
            return TestServer::Answer{TestServer::Action(action), reply};
        });
        PeerHttpClient client({}, own_, store_);
        PeerRequest request{.method = method, .url = server.url()};
        for (int round = 0; round < 2; ++round) {
            const PeerResponse response = awaitTask(client.send(request));
            QCOMPARE(response.status, status);
            QCOMPARE(response.body, body);
        }
        // Kept-alive replies share one connection; a reply that ends with the stream cannot.
        QCOMPARE(server.connections, action == int(TestServer::Action::ReplyThenClose) ? 2 : 1);
    }

    void failures_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("pinOther");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kind"); // -1: a reply
        QTest::addColumn<bool>("requestSent");
        const int reply = int(TestServer::Action::Reply);
        const QString peer = peer_.certificateHash;
        QTest::newRow("malformed reply") << reply << QByteArray("HTTP/9 what\r\n\r\n") << false << QString()
                                         << int(Kind::ConnectionFailed) << true;
        QTest::newRow("closed before a complete reply")
            << int(TestServer::Action::ReplyThenClose)
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal") << false << QString()
            << int(Kind::ConnectionFailed) << true;
        QTest::newRow("closed without a reply on a new connection")
            << int(TestServer::Action::Close) << QByteArray() << false << QString()
            << int(Kind::ConnectionFailed) << true;
        QTest::newRow("no reply in time") << int(TestServer::Action::Silent) << QByteArray() << false
                                          << QString() << int(Kind::ReceiveTimeout) << true;
        QTest::newRow("another device pinned here")
            << reply << okReply("ok") << true << QString() << int(Kind::BadCertificate) << false;
        QTest::newRow("expected fingerprint differs")
            << reply << okReply("ok") << false << own_.certificateHash << int(Kind::BadCertificate) << false;
        QTest::newRow("expected fingerprint in upper case")
            << reply << okReply("ok") << false << peer.toUpper() << -1 << true;
        QTest::newRow("pins still apply with an expected fingerprint")
            << reply << okReply("ok") << true << peer << int(Kind::BadCertificate) << false;
    }
    void failures() {
        QFETCH(int, action);
        QFETCH(QByteArray, reply);
        QFETCH(bool, pinOther);
        QFETCH(QString, expected);
        QFETCH(int, kind);
        QFETCH(bool, requestSent);
        TestServer server(peer_, [&](const TestServer::Request &) {
            return TestServer::Answer{TestServer::Action(action), reply};
        });
        if (pinOther)
            store_->rememberPeerFingerprint(own_.certificateHash, QStringLiteral("127.0.0.1"), server.port());
        PeerClientOptions options;
        options.receiveTimeout = 300ms;
        PeerHttpClient client(options, own_, store_);
        PeerRequest request{.url = server.url()};
        if (!expected.isEmpty())
            request.expectedFingerprint = expected;
        const std::optional<PeerRequestError> error = failureOf(client.send(request));
        QCOMPARE(error ? int(error->kind()) : -1, kind);
        QCOMPARE(server.requests.isEmpty(), !requestSent);
        // What the endpoint presented is recorded even when it is rejected.
        QCOMPARE(store_->lastSeen().at(
                     PeerFingerprintStore::endpointKey(QStringLiteral("127.0.0.1"), server.port())),
                 peer_.certificateHash);
    }

    void connectTimeout() {
        QTcpServer mute; // accepts TCP, never speaks TLS
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        PeerClientOptions options;
        options.connectTimeout = 300ms;
        PeerHttpClient client(options, own_, store_);
        const auto error = failureOf(client.send(
            {.url = peerUrl(QStringLiteral("/x"), QStringLiteral("127.0.0.1"), mute.serverPort())}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::ConnectTimeout));
        QCOMPARE(QString::fromUtf8(error->what()),
                 QStringLiteral("Connecting to 127.0.0.1:%1 timed out after 300 ms").arg(mute.serverPort()));
    }

    void sendTimeout() {
        TestServer server(peer_);
        server.stopReading = true;
        PeerClientOptions options;
        options.sendTimeout = 300ms;
        PeerHttpClient client(options, own_, store_);
        const auto error =
            failureOf(client.send({.method = "PUT", .url = server.url(), .body = QByteArray(64 << 20, 'x')}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::SendTimeout));
    }

    void connectionRefused() {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        PeerHttpClient client({}, own_, store_);
        const auto error =
            failureOf(client.send({.url = peerUrl(QStringLiteral("/x"), QStringLiteral("127.0.0.1"), port)}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::ConnectionFailed));
        QVERIFY2(QString::fromUtf8(error->what())
                     .startsWith(QStringLiteral("Connecting to 127.0.0.1:%1 failed: ").arg(port)),
                 error->what());
    }

    void cancel_data() {
        QTest::addColumn<bool>("beforeSending");
        QTest::newRow("already canceled") << true;
        QTest::newRow("while waiting for the reply") << false;
    }
    void cancel() {
        QFETCH(bool, beforeSending);
        TestServer server(peer_, [](const TestServer::Request &) {
            return TestServer::Answer{TestServer::Action::Silent};
        });
        QSignalSpy received(&server, &TestServer::requestReceived);
        QSignalSpy closed(&server, &TestServer::connectionClosed);
        PeerHttpClient client({}, own_, store_);
        Completer<> cancel;
        if (beforeSending)
            cancel.complete();
        auto task = client.send({.url = server.url(), .cancel = cancel});
        if (!beforeSending) {
            QVERIFY(received.wait(5000));
            cancel.complete();
        }
        const auto error = failureOf(std::move(task));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::Canceled));
        if (beforeSending) {
            QCOMPARE(server.connections, 0);
        } else {
            QVERIFY(closed.count() == 1 || closed.wait(5000));
        }
    }

    void destroyingTheClientCancels() {
        TestServer server(peer_, [](const TestServer::Request &) {
            return TestServer::Answer{TestServer::Action::Silent};
        });
        QSignalSpy received(&server, &TestServer::requestReceived);
        auto client = std::make_unique<PeerHttpClient>(PeerClientOptions{}, own_, store_);
        auto task = client->send({.url = server.url()});
        QVERIFY(received.wait(5000));
        client.reset();
        const auto error = failureOf(std::move(task));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::Canceled));
    }

    void reusedConnectionIsJudgedAgain() {
        TestServer server(peer_);
        QSignalSpy closed(&server, &TestServer::connectionClosed);
        PeerHttpClient client({}, own_, store_);
        const PeerRequest request{.url = server.url()};
        QCOMPARE(awaitTask(client.send(request)).status, 200);
        QCOMPARE(awaitTask(client.send(request)).status, 200);
        QCOMPARE(server.connections, 1);
        store_->rememberPeerFingerprint(own_.certificateHash, QStringLiteral("127.0.0.1"), server.port());
        const auto error = failureOf(client.send(request));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::BadCertificate));
        // Judged on the pooled connection: no new one was opened, nothing was sent, and that one is gone.
        QCOMPARE(server.connections, 1);
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(closed.count() == 1 || closed.wait(5000));
    }

    void reusedConnectionClosedByThePeerIsRetriedOnce() {
        // The peer drops its kept-alive connection on the second request without answering.
        TestServer server(peer_, [](const TestServer::Request &request) {
            return request.connection == 0 && request.body == "second"
                       ? TestServer::Answer{TestServer::Action::Close}
                       : TestServer::Answer{};
        });
        PeerHttpClient client({}, own_, store_);
        QCOMPARE(awaitTask(client.send({.method = "POST", .url = server.url(), .body = "first"})).status,
                 200);
        QCOMPARE(awaitTask(client.send({.method = "POST", .url = server.url(), .body = "second"})).status,
                 200);
        QCOMPARE(server.connections, 2);
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(server.requests.last().connection, 1);
    }

    void connectionsPerHostAreCapped() {
        TestServer server(peer_);
        PeerClientOptions options;
        options.maxConnectionsPerHost = 1;
        PeerHttpClient client(options, own_, store_);
        auto both = [](PeerHttpClient &c, QUrl url) -> QCoro::Task<QList<int>> {
            auto first = c.send({.url = url});
            auto second = c.send({.url = url});
            QList<int> statuses;
            statuses.append((co_await std::move(first)).status);
            statuses.append((co_await std::move(second)).status);
            co_return statuses;
        };
        QCOMPARE(awaitTask(both(client, server.url())), (QList<int>{200, 200}));
        QCOMPARE(server.connections, 1);
    }

    void idleConnectionsAreClosed() {
        TestServer server(peer_);
        QSignalSpy closed(&server, &TestServer::connectionClosed);
        PeerClientOptions options;
        options.idleTimeout = 100ms;
        PeerHttpClient client(options, own_, store_);
        QCOMPARE(awaitTask(client.send({.url = server.url()})).status, 200);
        QVERIFY(closed.wait(5000));
    }

    void sharedClientsFromTheContainer() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto persistence = std::make_shared<PersistenceService>(
            PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json"))),
            dir.filePath(QStringLiteral("records")), dir.filePath(QStringLiteral("tmp")));
        persistence->storeIdentity(own_.privateKey, own_.certificate, own_.certificateHash);
        AppContainer::Overrides overrides;
        overrides.persistence = persistence;
        AppContainer container(std::move(overrides));
        PeerHttpClients &clients = container.get<PeerHttpClients>();
        QCOMPARE(clients.fingerprints(), container.get<PeerFingerprintStoreHolder>().store());

        const PeerClientOptions &quick = clients.quickClient().options();
        QVERIFY(quick.connectTimeout == 2s && quick.receiveTimeout == 2s && quick.sendTimeout == 2s &&
                quick.idleTimeout == 15s && quick.decompress);
        const PeerClientOptions &longer = clients.longClient().options();
        QVERIFY(longer.connectTimeout == 720h && !longer.receiveTimeout && longer.sendTimeout == 720h &&
                longer.idleTimeout == 15s && longer.decompress);
        const PeerClientOptions &upload = clients.uploadClient().options();
        QVERIFY(upload.connectTimeout == 10s && upload.receiveTimeout == 120s && upload.sendTimeout == 720h &&
                upload.idleTimeout == 30s && !upload.decompress);

        // The clients judge by the shared store and present the stored identity.
        TestServer server(peer_);
        pinPeerCertificate(*clients.fingerprints(), Device{.ip = QStringLiteral("127.0.0.1"),
                                                           .port = server.port(),
                                                           .fingerprint = own_.certificateHash});
        const auto error = failureOf(clients.longClient().send({.url = server.url()}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::BadCertificate));
        pinPeerCertificate(*clients.fingerprints(), Device{.ip = QStringLiteral("127.0.0.1"),
                                                           .port = server.port(),
                                                           .fingerprint = peer_.certificateHash});
        QCOMPARE(awaitTask(clients.quickClient().send({.url = server.url()})).status, 200);
        QCOMPARE(server.clientFingerprints.last(), own_.certificateHash);
    }

    void peerUrls() {
        QCOMPARE(
            peerUrl(QStringLiteral("/orvane/remote/pair"), QStringLiteral("192.168.1.20"), 41291).toString(),
            QStringLiteral("https://192.168.1.20:41291/orvane/remote/pair"));
        const Device device{.ip = QStringLiteral("10.0.0.7"), .port = 53317};
        QCOMPARE(deviceUrl(QStringLiteral("/a/b"), device).toString(),
                 QStringLiteral("https://10.0.0.7:53317/a/b"));
    }

    void pairedRequestHeaders_data() {
        QTest::addColumn<PeerHeaders>("headers");
        QTest::addColumn<PeerHeaders>("expected");
        const PeerHeaders base{{"x-webcam-pair-id", "pair-1"}, {"x-webcam-fingerprint", "ownfp"}};
        const PeerHeaders withToken = base + PeerHeaders{{"authorization", "Bearer tok"}};
        const QString pair = QStringLiteral("pair-1");
        const QString own = QStringLiteral("ownfp");
        QTest::newRow("no token") << peerRequestHeaders(pair, std::nullopt, own) << base;
        QTest::newRow("token") << peerRequestHeaders(pair, QStringLiteral("tok"), own) << withToken;
        QTest::newRow("artifact") << artifactRequestHeaders(pair, QStringLiteral("tok"), own) << withToken;
    }
    void pairedRequestHeaders() {
        QFETCH(PeerHeaders, headers);
        QFETCH(PeerHeaders, expected);
        QCOMPARE(headers, expected);
    }

    void headerValuesCannotSplitTheRequest() {
        PeerHttpClient client({}, own_, store_);
        PeerRequest request{.url = peerUrl(QStringLiteral("/x"), QStringLiteral("127.0.0.1"), 9)};
        request.headers =
            peerRequestHeaders(QStringLiteral("id\r\nx-evil: 1"), std::nullopt, own_.certificateHash);
        const auto error = failureOf(client.send(request));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::ConnectionFailed));
    }

private:
    StoredSecurityContext own_;
    StoredSecurityContext peer_;
    std::shared_ptr<PeerFingerprintStore> store_;
};

QTEST_GUILESS_MAIN(TestPeerHttpClient)
#include "tst_peer_http_client.moc"
