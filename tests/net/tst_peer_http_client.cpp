/*
 * Sends real TLS requests from PeerHttpClient to a scripted FakePeerServer on loopback, and checks
 * both what the caller gets and what the server saw. A test sets up the server's answer, builds a
 * client from options, own_ and store_, sends, and then compares the reply or the error kind with
 * the server's counts of connections and requests. failureOf() turns a thrown PeerRequestError
 * into a value, so that failures can be compared like results. The two identities are made once
 * for the class, while each test and data row gets a new fingerprint store.
 */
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
#include "support/fake_peer_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Kind = PeerRequestError::Kind;

namespace {

// The error a request ended with, or none when it got a reply.
std::optional<PeerRequestError> failureOf(QCoro::Task<PeerResponse> task) {
    try {
        // Catches PeerRequestError alone; an exception of another type passes through and is not
        // mistaken for a failed request.
        awaitTask(std::move(task));
    } catch (const PeerRequestError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class TestPeerHttpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Checked first, since nothing here works without TLS; when it fails, Qt Test skips all
        // the test functions.
        QVERIFY(QSslSocket::supportsSsl());
        // The client presents own_ and the server peer_. They have to differ, because several
        // tests use own_'s hash as the fingerprint of a wrong device.
        own_ = generateSecurityContext();
        peer_ = generateSecurityContext();
    }
    // Runs before every test function and data row, so pins and recorded fingerprints do not carry
    // over.
    void init() { store_ = std::make_shared<PeerFingerprintStore>(); }

    void requestAndClientCertificate() {
        FakePeerServer server(peer_);
        PeerHttpClient client({}, own_, store_);
        PeerRequest request;
        request.method = "POST";
        request.url = server.url(QStringLiteral("/orvane/remote/pair?x=1"));
        request.headers = {{"content-type", "application/json"}, {"x-extra", "v"}};
        request.body = "{\"a\":1}";
        const PeerResponse response = awaitTask(client.send(request));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("ok"));
        // The fingerprint from the handshake reaches the caller in the response and also goes into
        // the store under the endpoint, without a pin being made.
        QCOMPARE(response.presentedFingerprint, peer_.certificateHash);
        QCOMPARE(store_->lastSeen().at(
                     PeerFingerprintStore::endpointKey(QStringLiteral("127.0.0.1"), server.port())),
                 peer_.certificateHash);
        // The server saw this device's certificate.
        QCOMPARE(server.clientFingerprints, QStringList{own_.certificateHash});
        QCOMPARE(server.requests.size(), 1);
        const FakePeerServer::Request &seen = server.requests.first();
        QCOMPARE(seen.requestLine(), QByteArray("POST /orvane/remote/pair?x=1 HTTP/1.1"));
        // The whole list is compared in order: Host, then the caller's headers as given, then the
        // length, 7 for {"a":1}. An extra header added by the client would fail here.
        const QList<QByteArray> expectedHeaders{
            "Host: 127.0.0.1:" + QByteArray::number(server.port()),
            "content-type: application/json",
            "x-extra: v",
            "Content-Length: 7",
        };
        QCOMPARE(seen.headerLines(), expectedHeaders);
        QCOMPARE(seen.body, QByteArray("{\"a\":1}"));
    }

    // One test for both outcomes of a body that is read piece by piece: the file arrives whole, or
    // its source throws on the way.
    void streamedBody_data() {
        QTest::addColumn<bool>("sourceFails");
        QTest::newRow("a file larger than the write window") << false;
        QTest::newRow("a source that breaks midway") << true;
    }
    void streamedBody() {
        QFETCH(bool, sourceFails);
        // Fails once it handed out 300,000 bytes or more.
        struct Breaking : PeerBodySource {
            std::shared_ptr<PeerBodySource> inner;
            qint64 handed = 0;
            qint64 size() const override { return inner->size(); }
            QByteArray read(qint64 maxBytes) override {
                // Looks at what earlier calls handed out, so the call that passes 300,000 still
                // succeeds and the next one throws. The failure thus comes after part of the body
                // is on its way.
                if (handed >= 300'000)
                    throw std::runtime_error("disk gone");
                QByteArray bytes = inner->read(maxBytes);
                handed += bytes.size();
                return bytes;
            }
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("body.bin"));
        QByteArray content(1'500'000, Qt::Uninitialized);
        // The pattern repeats every 251 bytes, a prime, so a block of 4096 that is lost, doubled
        // or out of place does not fit the bytes around it.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 % 251);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes the buffered bytes out before the client opens the same path.
        file.close();

        FakePeerServer server(peer_);
        PeerHttpClient client({}, own_, store_);
        PeerRequest request;
        request.method = "POST";
        request.url = server.url(QStringLiteral("/upload"));
        std::shared_ptr<PeerBodySource> source = openPeerFileBody(path);
        if (sourceFails) {
            // Wraps the real file source, so size() still promises the full length while read()
            // breaks off early.
            auto breaking = std::make_shared<Breaking>();
            breaking->inner = source;
            source = breaking;
        }
        request.bodySource = source;
        QList<qint64> progress;
        // sent is the running total, not the size of the last piece, and total is the whole length
        // from the first call on.
        request.onBodyProgress = [&](qint64 sent, qint64 total) {
            QCOMPARE(total, content.size());
            progress.append(sent);
        };
        const std::optional<PeerRequestError> failure = failureOf(client.send(request));
        // Progress may repeat a value but must not go back, whether or not the source breaks.
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        if (sourceFails) {
            QVERIFY(failure);
            QCOMPARE(failure->kind(), Kind::BodySourceFailed);
            // Some progress was reported before the source broke, but never the full length.
            QVERIFY(progress.last() < content.size());
            return;
        }
        QVERIFY(!failure);
        QCOMPARE(progress.last(), content.size());
        QCOMPARE(server.requests.size(), 1);
        // The length comes from the source's size(), so the body goes out with a declared length
        // and not in chunks.
        QVERIFY(server.requests.first().headerLines().contains("Content-Length: 1500000"));
        QVERIFY(server.requests.first().body == content);
    }

    // Each row is another way for a reply to say where its body ends, or that it has none.
    void replyForms_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const int reply = int(FakePeerServer::Action::Reply);
        const int replyThenClose = int(FakePeerServer::Action::ReplyThenClose);
        QTest::newRow("content-length")
            << reply << okReply("hello") << QByteArray("GET") << 200 << QByteArray("hello");
        // Two chunks of 5 and 6 bytes are joined to the 11 of "hello world"; the chunk sizes must
        // not end up in the body.
        QTest::newRow("chunked") << reply
                                 << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                                 << QByteArray("GET") << 200 << QByteArray("hello world");
        // The reply gives no length, so the end of the stream is the end of the body. That is why
        // this row needs the action that closes.
        QTest::newRow("until close") << replyThenClose
                                     << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it")
                                     << QByteArray("GET") << 200 << QByteArray("all of it");
        // A 404 is returned like any reply; errors are kept for requests that got no usable
        // answer.
        QTest::newRow("error status is a reply")
            << reply << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
            << QByteArray("GET") << 404 << QByteArray("not found");
        QTest::newRow("interim reply skipped")
            << reply << QByteArray("HTTP/1.1 100 Continue\r\n\r\n" + okReply("after")) << QByteArray("GET")
            << 200 << QByteArray("after");
        // The length in a reply to HEAD describes a body that is not sent; a client that waited
        // for the 5 bytes would hang.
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
        FakePeerServer server(peer_, [&](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action(action), reply};
        });
        PeerHttpClient client({}, own_, store_);
        PeerRequest request{.method = method, .url = server.url()};
        // The second round shows that the first reply was read to its exact end: bytes left over
        // on a shared connection would be taken for the start of the next reply.
        for (int round = 0; round < 2; ++round) {
            const PeerResponse response = awaitTask(client.send(request));
            QCOMPARE(response.status, status);
            QCOMPARE(response.body, body);
        }
        // Kept-alive replies share one connection; a reply that ends with the stream cannot.
        QCOMPARE(server.connections, action == int(FakePeerServer::Action::ReplyThenClose) ? 2 : 1);
    }

    // A body at the limit is read, one byte more fails, in each framing; the default is the app's own limit.
    void replyBodyLimit_data() {
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit"); // -1: the request's default
        QTest::addColumn<bool>("read");
        // 65536 bytes, the default limit; the rows just past it ask for 65537.
        const qint64 json = 64 * 1024;
        for (const QByteArray framing : {"length", "chunked", "close"}) {
            QTest::addRow("%s, at the default limit", framing.constData()) << framing << json << -1LL << true;
            QTest::addRow("%s, one byte past", framing.constData()) << framing << json + 1 << -1LL << false;
        }
        // Far above the default, so it passes only if the request's own limit replaces the default
        // one.
        QTest::newRow("a call site's own limit") << QByteArray("length") << 300000LL << 300000LL << true;
        // Far below the default, so it fails only if the request's own limit is used.
        QTest::newRow("one byte past a call site's own limit")
            << QByteArray("chunked") << 1001LL << 1000LL << false;
    }
    void replyBodyLimit() {
        QFETCH(QByteArray, framing);
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(bool, read);
        const QByteArray body(size, 'b');
        QByteArray reply = "HTTP/1.1 200 OK\r\n";
        if (framing == "length") {
            reply += "Content-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
        } else if (framing == "chunked") {
            reply += "Transfer-Encoding: chunked\r\n\r\n";
            // Splits the body into pieces of 4096, so 65537 bytes become 16 full chunks and one of
            // a single byte. No chunk is too large by itself; the limit has to count their sum.
            for (qint64 at = 0; at < size; at += 4096) {
                const QByteArray chunk = body.mid(at, 4096);
                // Chunk sizes are written in hexadecimal, so a full piece is announced as 1000.
                reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            reply += "0\r\n\r\n";
        } else {
            reply += "Connection: close\r\n\r\n" + body;
        }
        const bool untilClose = framing == "close";
        FakePeerServer server(peer_, [&](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{
                untilClose ? FakePeerServer::Action::ReplyThenClose : FakePeerServer::Action::Reply, reply};
        });
        // Set up before the request: wait() sees only a signal that is still to come, so the
        // checks look at the count first and wait only if the connection has not closed yet.
        QSignalSpy closed(&server, &FakePeerServer::connectionClosed);
        PeerHttpClient client({}, own_, store_);
        PeerRequest request{.url = server.url()};
        // With -1 the field is left alone, so those rows test the default itself.
        if (limit >= 0)
            request.maxReplyBytes = limit;
        // Read back from the request, so the expected message also fits when the default applies.
        const qint64 allowed = request.maxReplyBytes;
        if (read) {
            // The count starts again with every reply on a kept-alive connection.
            for (int round = 0; round < 3; ++round)
                QCOMPARE(awaitTask(client.send(request)).body, body);
            QCOMPARE(server.connections, untilClose ? 3 : 1);
        } else {
            const auto error = failureOf(client.send(request));
            QVERIFY(error);
            QCOMPARE(int(error->kind()), int(Kind::ReplyTooLarge));
            QCOMPARE(QString::fromUtf8(error->what()),
                     QStringLiteral("The reply from 127.0.0.1:%1 is larger than %2 bytes")
                         .arg(server.port())
                         .arg(allowed));
            // The connection is dropped, not kept for another request.
            QVERIFY(closed.count() == 1 || closed.wait(5000));
        }
        // Holds for both outcomes: even when the reply is refused, no more than the limit was kept
        // in memory.
        QVERIFY(client.largestReplyBodyHeld() <= allowed);
    }

    // A hostile peer announces a 10 GB body and keeps sending: the client gives up at the limit, having
    // held no more than it, and hangs up.
    void oversizedReplyFromAFakePeer_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("bodyRead"); // some of the body is read before the limit is hit
        // The declared 10737418240 bytes are too many already, so the client gives up on the head
        // and keeps no body at all.
        QTest::newRow("declared length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n") << false;
        // 280000000 in hexadecimal is the same 10737418240. The client reads from the chunk until
        // the limit is reached.
        QTest::newRow("one 10 GB chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n280000000\r\n") << true;
        QTest::newRow("until the close")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << true;
    }
    void oversizedReplyFromAFakePeer() {
        QFETCH(QByteArray, head);
        QFETCH(bool, bodyRead);
        FakePeerServer server(peer_, [&](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action::ReplyThenStream, head};
        });
        // Made before the request, so that a connection that closes early is still counted.
        QSignalSpy closed(&server, &FakePeerServer::connectionClosed);
        PeerHttpClient client({}, own_, store_);
        const auto error = failureOf(client.send({.url = server.url()}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::ReplyTooLarge));
        QVERIFY(closed.count() == 1 || closed.wait(5000));
        QVERIFY2(client.largestReplyBodyHeld() <= 64 * 1024,
                 QByteArray::number(client.largestReplyBodyHeld()).constData());
        // Some body was held in the rows that find out while reading, none in the row that finds
        // out from the head.
        QCOMPARE(client.largestReplyBodyHeld() > 0, bodyRead);
        // Shows that the server did go on sending, so the small amount held is the client's doing
        // and not a lack of data.
        QVERIFY(server.streamedBytes > 0);
    }

    // requestSent tells whether the request may reach the server; it is false where the
    // certificate is refused, since nothing must be sent to a wrong device.
    void failures_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("pinOther");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kind"); // -1: a reply
        QTest::addColumn<bool>("requestSent");
        const int reply = int(FakePeerServer::Action::Reply);
        const QString peer = peer_.certificateHash;
        QTest::newRow("malformed reply") << reply << QByteArray("HTTP/9 what\r\n\r\n") << false << QString()
                                         << int(Kind::MalformedReply) << true;
        // Three of the ten promised bytes arrive. A body cut short is an error, not a shorter
        // reply.
        QTest::newRow("closed before a complete reply")
            << int(FakePeerServer::Action::ReplyThenClose)
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal") << false << QString()
            << int(Kind::ConnectionFailed) << true;
        // On a new connection a missing reply is a failure straight away;
        // reusedConnectionClosedByThePeer() shows the case where the request is sent again.
        QTest::newRow("closed without a reply on a new connection")
            << int(FakePeerServer::Action::Close) << QByteArray() << false << QString()
            << int(Kind::ConnectionFailed) << true;
        QTest::newRow("no reply in time") << int(FakePeerServer::Action::Silent) << QByteArray() << false
                                          << QString() << int(Kind::ReceiveTimeout) << true;
        // own_'s fingerprint is pinned for the server's address, but the server presents peer_.
        QTest::newRow("another device pinned here")
            << reply << okReply("ok") << true << QString() << int(Kind::BadCertificate) << false;
        // No pin is involved here: the request itself names the fingerprint it wants.
        QTest::newRow("expected fingerprint differs")
            << reply << okReply("ok") << false << own_.certificateHash << int(Kind::BadCertificate) << false;
        // Fingerprints are compared without regard to case, so this row gets its reply.
        QTest::newRow("expected fingerprint in upper case")
            << reply << okReply("ok") << false << peer.toUpper() << -1 << true;
        // The certificate is the one the request asks for, yet the pin names another. Both have to
        // agree, so the request is refused.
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
        FakePeerServer server(peer_, [&](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action(action), reply};
        });
        // The pin needs the server's port, which is known only once the server is up; the row can
        // therefore carry just a flag.
        if (pinOther)
            store_->rememberPeerFingerprint(own_.certificateHash, QStringLiteral("127.0.0.1"), server.port());
        PeerClientOptions options;
        // Keeps the row with the silent server short. The other rows get their outcome without
        // waiting for it.
        options.receiveTimeout = 300ms;
        PeerHttpClient client(options, own_, store_);
        PeerRequest request{.url = server.url()};
        // An empty string stands for no expectation and leaves the field unset.
        if (!expected.isEmpty())
            request.expectedFingerprint = expected;
        const std::optional<PeerRequestError> error = failureOf(client.send(request));
        // A reply counts as -1, so one comparison covers both the rows that fail and the one that
        // succeeds.
        QCOMPARE(error ? int(error->kind()) : -1, kind);
        QCOMPARE(server.requests.isEmpty(), !requestSent);
        // What the endpoint presented is recorded even when it is rejected.
        QCOMPARE(store_->lastSeen().at(
                     PeerFingerprintStore::endpointKey(QStringLiteral("127.0.0.1"), server.port())),
                 peer_.certificateHash);
    }

    void connectTimeout() {
        QTcpServer mute; // accepts TCP, never speaks TLS
        // Port 0 lets the system choose a free one.
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        PeerClientOptions options;
        // The TCP connection is made at once and it is the TLS handshake that does not finish, so
        // this limit has to cover the handshake as well.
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
        FakePeerServer server(peer_);
        // The server takes the connection but stops reading, so unsent data piles up on the
        // client's side.
        server.stopReading = true;
        PeerClientOptions options;
        options.sendTimeout = 300ms;
        PeerHttpClient client(options, own_, store_);
        // The body is 64 MiB, 67108864 bytes, far more than socket buffers usually take. A small
        // body would vanish into them and count as sent, and the timeout would not come.
        const auto error =
            failureOf(client.send({.method = "PUT", .url = server.url(), .body = QByteArray(64 << 20, 'x')}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::SendTimeout));
    }

    void connectionRefused() {
        quint16 port = 0;
        {
            // Listens for a moment just to learn a free port. It closes at the end of the block,
            // so nothing listens there when the client connects.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        PeerHttpClient client({}, own_, store_);
        const auto error =
            failureOf(client.send({.url = peerUrl(QStringLiteral("/x"), QStringLiteral("127.0.0.1"), port)}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::ConnectionFailed));
        // Compares only the start of the message, because the rest is the reason given by the
        // system.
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
        FakePeerServer server(peer_, [](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action::Silent};
        });
        QSignalSpy received(&server, &FakePeerServer::requestReceived);
        QSignalSpy closed(&server, &FakePeerServer::connectionClosed);
        PeerHttpClient client({}, own_, store_);
        // Kept by the test after the request has taken it, so that completing it later still
        // reaches the running request.
        Completer<> cancel;
        if (beforeSending)
            cancel.complete();
        auto task = client.send({.url = server.url(), .cancel = cancel});
        if (!beforeSending) {
            // Waits until the server has the request, so the cancel really falls into the wait for
            // the reply and not into connecting.
            QVERIFY(received.wait(5000));
            cancel.complete();
        }
        const auto error = failureOf(std::move(task));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::Canceled));
        if (beforeSending) {
            // Canceled beforehand, the request does not even open a connection.
            QCOMPARE(server.connections, 0);
        } else {
            // The peer could still answer the abandoned request, so its connection is closed
            // rather than kept for the next one.
            QVERIFY(closed.count() == 1 || closed.wait(5000));
        }
    }

    // The task outlives the client that started it. It has to end with Canceled, as otherwise
    // whoever awaits it would wait forever.
    void destroyingTheClientCancels() {
        FakePeerServer server(peer_, [](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action::Silent};
        });
        QSignalSpy received(&server, &FakePeerServer::requestReceived);
        auto client = std::make_unique<PeerHttpClient>(PeerClientOptions{}, own_, store_);
        auto task = client->send({.url = server.url()});
        // The client is destroyed only after the request has arrived, so there is a request in
        // flight to cancel.
        QVERIFY(received.wait(5000));
        client.reset();
        const auto error = failureOf(std::move(task));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::Canceled));
    }

    void reusedConnectionIsJudgedAgain() {
        FakePeerServer server(peer_);
        QSignalSpy closed(&server, &FakePeerServer::connectionClosed);
        PeerHttpClient client({}, own_, store_);
        const PeerRequest request{.url = server.url()};
        // Two good requests come first, so that the third finds an open connection to reuse.
        QCOMPARE(awaitTask(client.send(request)).status, 200);
        QCOMPARE(awaitTask(client.send(request)).status, 200);
        QCOMPARE(server.connections, 1);
        // The handshake was accepted before this pin existed. A pin must count for open
        // connections too, or a device known to be wrong would go on getting requests.
        store_->rememberPeerFingerprint(own_.certificateHash, QStringLiteral("127.0.0.1"), server.port());
        const auto error = failureOf(client.send(request));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::BadCertificate));
        // Judged on the pooled connection: no new one was opened, nothing was sent, and that one is gone.
        QCOMPARE(server.connections, 1);
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(closed.count() == 1 || closed.wait(5000));
    }

    // A kept-alive connection may be closed just as the next request goes out, and the client
    // cannot know whether the peer acted on it. Methods that may be repeated without harm are sent
    // again; POST is reported as failed.
    void reusedConnectionClosedByThePeer_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("retried");
        QTest::newRow("GET is sent again") << QByteArray("GET") << true;
        QTest::newRow("HEAD is sent again") << QByteArray("HEAD") << true;
        QTest::newRow("PUT is sent again") << QByteArray("PUT") << true;
        QTest::newRow("DELETE is sent again") << QByteArray("DELETE") << true;
        QTest::newRow("POST is not: it may have run") << QByteArray("POST") << false;
    }
    void reusedConnectionClosedByThePeer() {
        QFETCH(QByteArray, method);
        QFETCH(bool, retried);
        // The peer drops its kept-alive connection on the second request without answering.
        int received = 0;
        FakePeerServer server(peer_, [&received](const FakePeerServer::Request &) {
            // The count runs across connections: request 1 is answered, request 2 is dropped, and
            // a repeated request is number 3 and answered again.
            return ++received == 2 ? FakePeerServer::Answer{FakePeerServer::Action::Close}
                                   : FakePeerServer::Answer{FakePeerServer::Action::Reply, okReply({})};
        });
        PeerHttpClient client({}, own_, store_);
        const PeerRequest request{.method = method, .url = server.url()};
        QCOMPARE(awaitTask(client.send(request)).status, 200);
        const std::optional<PeerRequestError> error = failureOf(client.send(request));
        if (retried) {
            QVERIFY2(!error, error ? error->what() : "");
            // Two connections and three requests: the good one, the dropped one and its repeat.
            // Connections are numbered from 0, so the repeat came in on the second.
            QCOMPARE(server.connections, 2);
            QCOMPARE(server.requests.size(), 3);
            QCOMPARE(server.requests.last().connection, 1);
        } else {
            QVERIFY(error);
            QCOMPARE(int(error->kind()), int(Kind::ConnectionFailed));
            // No second connection was opened: the failed POST was not sent again behind the
            // caller's back.
            QCOMPARE(server.connections, 1);
            QCOMPARE(server.requests.size(), 2);
        }
        // Either way the client still works, on a fresh connection.
        QCOMPARE(awaitTask(client.send(request)).status, 200);
    }

    // Two requests at once with room for one connection: the second waits for the first to finish
    // and then uses its connection.
    void connectionsPerHostAreCapped() {
        FakePeerServer server(peer_);
        PeerClientOptions options;
        options.maxConnectionsPerHost = 1;
        PeerHttpClient client(options, own_, store_);
        // Captures nothing and takes the address by value: a coroutine keeps its parameters in its
        // own frame, while captures stay in the lambda object and could be gone when it resumes.
        auto both = [](PeerHttpClient &c, QUrl url) -> QCoro::Task<QList<int>> {
            auto first = c.send({.url = url});
            // Started before the first is awaited, so both want a connection at the same time.
            auto second = c.send({.url = url});
            QList<int> statuses;
            statuses.append((co_await std::move(first)).status);
            statuses.append((co_await std::move(second)).status);
            co_return statuses;
        };
        QCOMPARE(awaitTask(both(client, server.url())), (QList<int>{200, 200}));
        // One connection served both, so the second request neither opened its own nor was
        // refused.
        QCOMPARE(server.connections, 1);
    }

    void idleConnectionsAreClosed() {
        FakePeerServer server(peer_);
        QSignalSpy closed(&server, &FakePeerServer::connectionClosed);
        PeerClientOptions options;
        // Short, so that the close comes soon after the reply. The test does nothing more after
        // the request, so it is the client's own timer that ends the connection.
        options.idleTimeout = 100ms;
        PeerHttpClient client(options, own_, store_);
        QCOMPARE(awaitTask(client.send({.url = server.url()})).status, 200);
        QVERIFY(closed.wait(5000));
    }

    // Checks the wiring of the app's three clients: their limits, the one fingerprint store behind
    // them and the identity they present.
    void sharedClientsFromTheContainer() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto persistence = std::make_shared<PersistenceService>(
            PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json"))),
            dir.filePath(QStringLiteral("records")), dir.filePath(QStringLiteral("tmp")));
        // Stored before the container is built, so that the clients pick up own_; the last check
        // of this test looks for it on the server.
        persistence->storeIdentity(own_.privateKey, own_.certificate, own_.certificateHash);
        AppContainer::Overrides overrides;
        overrides.persistence = persistence;
        AppContainer container(std::move(overrides));
        PeerHttpClients &clients = container.get<PeerHttpClients>();
        // Has to be the very same store, since pins made elsewhere in the app would otherwise not
        // count for these clients.
        QCOMPARE(clients.fingerprints(), container.get<PeerFingerprintStoreHolder>().store());

        const PeerClientOptions &quick = clients.quickClient().options();
        QVERIFY(quick.connectTimeout == 2s && quick.receiveTimeout == 2s && quick.sendTimeout == 2s &&
                quick.idleTimeout == 15s && quick.decompress);
        // 720 hours are 30 days, in practice no limit, and the empty receive timeout means that a
        // reply may take as long as it likes.
        const PeerClientOptions &longer = clients.longClient().options();
        QVERIFY(longer.connectTimeout == 720h && !longer.receiveTimeout && longer.sendTimeout == 720h &&
                longer.idleTimeout == 15s && longer.decompress);
        // Connecting is limited to 10 s and the reply to 120 s, but sending may take up to 720
        // hours, so a large body on a slow network is not cut off.
        const PeerClientOptions &upload = clients.uploadClient().options();
        QVERIFY(upload.connectTimeout == 10s && upload.receiveTimeout == 120s && upload.sendTimeout == 720h &&
                upload.idleTimeout == 30s && !upload.decompress);

        // The clients judge by the shared store and present the stored identity.
        FakePeerServer server(peer_);
        // Pins the wrong identity for the server's address, so the refusal below shows that the
        // client asks this store.
        pinPeerCertificate(*clients.fingerprints(), Device{.ip = QStringLiteral("127.0.0.1"),
                                                           .port = server.port(),
                                                           .fingerprint = own_.certificateHash});
        const auto error = failureOf(clients.longClient().send({.url = server.url()}));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::BadCertificate));
        // Adds a second pin beside the wrong one. With two live pins an endpoint accepts either,
        // so the request now passes without the first one being removed.
        pinPeerCertificate(*clients.fingerprints(), Device{.ip = QStringLiteral("127.0.0.1"),
                                                           .port = server.port(),
                                                           .fingerprint = peer_.certificateHash});
        QCOMPARE(awaitTask(clients.quickClient().send({.url = server.url()})).status, 200);
        QCOMPARE(server.clientFingerprints.last(), own_.certificateHash);
    }

    // Both helpers give https addresses with an explicit port; deviceUrl() takes the host and port
    // from the device.
    void peerUrls() {
        QCOMPARE(
            peerUrl(QStringLiteral("/orvane/remote/pair"), QStringLiteral("192.168.1.20"), 41291).toString(),
            QStringLiteral("https://192.168.1.20:41291/orvane/remote/pair"));
        const Device device{.ip = QStringLiteral("10.0.0.7"), .port = 53317};
        QCOMPARE(deviceUrl(QStringLiteral("/a/b"), device).toString(),
                 QStringLiteral("https://10.0.0.7:53317/a/b"));
    }

    // The headers are built here in the rows, so pairedRequestHeaders() is left with comparing two
    // lists, order included.
    void pairedRequestHeaders_data() {
        QTest::addColumn<PeerHeaders>("headers");
        QTest::addColumn<PeerHeaders>("expected");
        const PeerHeaders base{{"x-webcam-pair-id", "pair-1"}, {"x-webcam-fingerprint", "ownfp"}};
        const PeerHeaders withToken = base + PeerHeaders{{"authorization", "Bearer tok"}};
        const QString pair = QStringLiteral("pair-1");
        const QString own = QStringLiteral("ownfp");
        // Without a token there is no authorization header at all, rather than an empty one.
        QTest::newRow("no token") << peerRequestHeaders(pair, std::nullopt, own) << base;
        QTest::newRow("token") << peerRequestHeaders(pair, QStringLiteral("tok"), own) << withToken;
        // Expects the very same headers as the plain request with a token.
        QTest::newRow("artifact") << artifactRequestHeaders(pair, QStringLiteral("tok"), own) << withToken;
    }
    void pairedRequestHeaders() {
        QFETCH(PeerHeaders, headers);
        QFETCH(PeerHeaders, expected);
        QCOMPARE(headers, expected);
    }

    // Each row has one part that cannot go into a request. The kind InvalidRequest, rather than
    // ConnectionFailed, shows that it is found before connecting.
    void requestsThatCannotBeBuilt_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("pairId");
        const QUrl fine = peerUrl(QStringLiteral("/x"), QStringLiteral("127.0.0.1"), 9);
        // Written out as it stands, the line break would end the header and start a second one of
        // the sender's choosing.
        QTest::newRow("header value with a line break")
            << fine << QByteArray("GET") << QByteArray("id\r\nx-evil: 1");
        // The blank would end the method early in the request line and turn /y into the target.
        QTest::newRow("method with a blank") << fine << QByteArray("GET /y") << QByteArray("id");
        QTest::newRow("port out of range") << peerUrl(QStringLiteral("/x"), QStringLiteral("127.0.0.1"), 0)
                                           << QByteArray("GET") << QByteArray("id");
        // Plain http is refused rather than upgraded or sent without TLS.
        QTest::newRow("not https") << QUrl(QStringLiteral("http://127.0.0.1:9/x")) << QByteArray("GET")
                                   << QByteArray("id");
    }
    void requestsThatCannotBeBuilt() {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, pairId);
        PeerHttpClient client({}, own_, store_);
        PeerRequest request{.method = method, .url = url};
        // The pair id goes through the same helper as in real requests, so the line break has to
        // be caught by the client when it builds the request.
        request.headers = peerRequestHeaders(QString::fromLatin1(pairId), std::nullopt, own_.certificateHash);
        const auto error = failureOf(client.send(request));
        QVERIFY(error);
        QCOMPARE(int(error->kind()), int(Kind::InvalidRequest));
    }

private:
    StoredSecurityContext own_;
    StoredSecurityContext peer_;
    // Shared with the client under test, so a test can add pins after the client is built and read
    // what the client recorded.
    std::shared_ptr<PeerFingerprintStore> store_;
};

QTEST_GUILESS_MAIN(TestPeerHttpClient)
#include "tst_peer_http_client.moc"
