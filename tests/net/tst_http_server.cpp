/*
 * Runs the HTTPS server against real sockets on loopback, with client and server sharing one
 * thread and one event loop. Nothing moves on either side unless that loop runs, so the tests wait
 * through waitFor instead of blocking. startServer puts the routes of makeRouter behind a fresh
 * server on a free port; Client writes raw bytes to it and takes replies off its own buffer. The
 * routes echo what they received, leave bodies unread, fail or stall on purpose, and some talk to
 * the running test through members that cleanup resets.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "net/http/http_server.h"
#include "net/http/json_reply.h"
#include "net/security_context.h"
#include "support/log_capture.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

// One parsed response. Headers stay a list rather than a map, so repeated names and their order
// survive.
struct Reply {
    QByteArray statusLine;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in order
    QByteArray body;

    // The first match wins, and a missing header gives an empty array, which callers cannot tell
    // from a header with an empty value.
    QByteArray header(const QByteArray &name) const {
        for (const auto &[n, v] : headers)
            if (n == name)
                return v;
        return {};
    }
    // Throws if the body is not JSON, so check the status first where a reply might carry
    // something else.
    Json json() const { return Json::parse(body.toStdString()); }
    QString text(const char *key) const { return QString::fromStdString(json()[key].get<std::string>()); }
};

// Takes one complete response off the front of buffer.
std::optional<Reply> takeReply(QByteArray &buffer) {
    // Nothing is removed from the buffer until head and body are both complete, so a call that
    // comes too early can simply be repeated once more bytes are in.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    Reply reply;
    // Splitting at the line feed leaves a carriage return on each line, which the trimmed calls
    // below take off.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    reply.statusLine = lines.first().trimmed();
    // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0, since value returns an
    // empty array there.
    reply.status = reply.statusLine.split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // Framing relies on Content-Length alone. An interim 100 reply has none, which reads as 0, so
    // it ends at its blank line.
    const qsizetype length = reply.header("content-length").toLongLong();
    // With a status line of 15 bytes and the header "Content-Length: 2", end is 34, so 34 + 4 + 2
    // = 40 bytes are needed.
    if (buffer.size() < end + 4 + length)
        return std::nullopt;
    reply.body = buffer.mid(end + 4, length);
    // Bytes past this response belong to the next pipelined one and stay for the next call.
    buffer.remove(0, end + 4 + length);
    return reply;
}

// Runs the event loop until done() holds or the deadline passes. Unlike QTest::qWaitFor it does not sleep
// between rounds, so a large upload through the loop is not slowed to a crawl.
template <typename F> bool waitFor(F done, int deadlineMs = 20000) {
    // Asking before the loop starts lets a condition that already holds return without running a
    // single round of events.
    if (done())
        return true;
    bool finished = false;
    QEventLoop loop;
    QTimer poll;
    // done may have effects of its own, as in Client::reply, where it takes a response off the
    // buffer. The flag keeps a late tick from calling it again after it has succeeded.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!finished && done()) {
            finished = true;
            loop.quit();
        }
    });
    poll.start(1);
    // The deadline only leaves the loop; finished stays false and becomes the result. With the
    // loop as context object, a deadline still pending is dropped when the loop goes out of scope.
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    return finished;
}

// Gives a client socket another loopback source address. Ports chosen by bind() land where the fixed
// ports of other tests are; with SO_REUSEADDR its TIME_WAIT remainder does not keep them from listening.
void bindTo(QAbstractSocket &socket, const QString &from) {
    if (from != QLatin1String("127.0.0.1"))
        socket.bind(QHostAddress(from), 0, QAbstractSocket::ReuseAddressHint);
}

// A raw HTTP/1.1 client over QSslSocket, so tests control every byte on the wire.
class Client {
public:
    // The identity has to be set before connecting, because the certificate is presented during
    // the handshake. Without one the client stays anonymous.
    explicit Client(const StoredSecurityContext *identity = nullptr) {
        // The server's certificate is generated by the tests, so checking it against the system's
        // authorities would fail the handshake.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (identity) {
            socket.setLocalCertificate(QSslCertificate(certificatePem(*identity).toLatin1()));
            socket.setPrivateKey(QSslKey(privateKeyPem(*identity).toLatin1(), QSsl::Rsa));
        }
    }
    // from: the client's own address; any 127.0.0.0/8 address is another host as far as the server knows.
    bool connectTo(quint16 port, const QString &from = QStringLiteral("127.0.0.1")) {
        startConnecting(port, from);
        // Waits for encryption and nothing else: a connection the server drops during the
        // handshake uses up the whole deadline before this returns false. Tests that expect a
        // refusal use startConnecting and waitClosed.
        return waitFor([this] { return socket.isEncrypted(); }, 20000);
    }
    void startConnecting(quint16 port, const QString &from = QStringLiteral("127.0.0.1")) {
        // The source address must be fixed before the connection is started; later it can no
        // longer change.
        bindTo(socket, from);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    // Only queues the bytes. They leave once the event loop runs, which the next wait sees to.
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // The next reply; interim (1xx) replies only when asked for.
    std::optional<Reply> reply(bool interim = false) {
        std::optional<Reply> got;
        const bool settled = waitFor(
            [&] {
                // Read before the state is checked, so a reply that came just ahead of the close
                // is still found. Bytes gather in the member buffer, where pipelined replies wait
                // for later calls.
                buffer += socket.readAll();
                // Takes replies until one qualifies. An unwanted 100 is dropped here, and the
                // final reply behind it may already be in the buffer.
                while ((got = takeReply(buffer)))
                    if (interim || got->status >= 200)
                        return true;
                // A closed connection ends the wait too. The loop above has then left got empty,
                // so the caller sees nullopt without sitting out the deadline.
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            20000);
        return settled ? got : std::nullopt;
    }
    bool waitClosed() {
        // Reads nothing into the buffer, so reply bytes that arrived before the close do not
        // matter here.
        return waitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, 20000);
    }
    // One request and its reply's status (0 when none came).
    int status(const QByteArray &request) {
        send(request);
        const std::optional<Reply> got = reply();
        return got ? got->status : 0;
    }

    QSslSocket socket;
    // Received bytes not yet taken as a reply; takeReply removes them from the front.
    QByteArray buffer;
};

// HTTP/1.1 keeps the connection open unless told otherwise, so these requests can follow one
// another on one client.
QByteArray get(const QByteArray &path) {
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

QByteArray post(const QByteArray &path, const QByteArray &body) {
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// The head alone. The caller sends the promised body later, in part, or not at all.
QByteArray postHead(const QByteArray &path, qint64 contentLength) {
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(contentLength) + "\r\n\r\n";
}

// A GET whose head (request line, headers and the blank line) is exactly `size` bytes.
QByteArray getOfHeadSize(qsizetype size) {
    // The fixed start takes 27 bytes and the ending 4, so a size of 1024 leaves 993 letters of
    // padding. Sizes below 31 cannot be met.
    const QByteArray start = "GET /info HTTP/1.1\r\nX-Pad: ";
    return start + QByteArray(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// host is the last octet, so it has to stay within 1 to 254 to name a usable address.
QString clientAddress(int host) {
    return QStringLiteral("127.0.0.%1").arg(host);
}

} // namespace

// Each test starts its own server, so limits, peaks and connection counts never carry over from
// one to another.
class TestHttpServer : public QObject {
    Q_OBJECT
private:
    // Generated once in initTestCase and then only read: one identity for the servers, one for a
    // client that presents a certificate.
    StoredSecurityContext serverIdentity_;
    StoredSecurityContext clientIdentity_;
    // Set by the "hold" route; the test releases it.
    std::optional<Completer<>> release_;
    // Tells the test that the "hold" handler has started and is about to wait, so that closing the
    // server really hits a running handler.
    bool holding_ = false;
    // How the handler's read ended once it was released; empty as long as it has not got that far.
    QString holdOutcome_;
    // Borrowed from the pointer that startServer returns, for the upload route to watch. It is not
    // cleared before cleanup, so it must not be followed once a test has dropped its server.
    HttpServer *current_ = nullptr;

    std::shared_ptr<Router> makeRouter() {
        auto router = std::make_shared<Router>();
        // Echoes what the server found out about the client and the decoded q parameter, so tests
        // can compare them from outside.
        router->get(QStringLiteral("/info"), [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
            co_return jsonReply(
                200, std::nullopt, std::nullopt,
                Json{{"address", request.clientAddress.toStdString()},
                     {"fingerprint", request.clientCertificateFingerprint.toStdString()},
                     {"q",
                      request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).toStdString()}});
        });
        // Returns the captured segments as the handler sees them, which shows whether they were
        // decoded.
        router->get(QStringLiteral("/items/<id>/parts/<part>"),
                    [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
                        co_return jsonReply(
                            200, std::nullopt, std::nullopt,
                            Json{{"id", request.pathParams.value(QStringLiteral("id")).toStdString()},
                                 {"part", request.pathParams.value(QStringLiteral("part")).toStdString()}});
                    });
        router->get(QStringLiteral("/fail"), [](HttpRequest &) -> QCoro::Task<HttpResponse> {
            // Suspending first means the exception is thrown after the event loop has resumed the
            // coroutine, not within the first call into the handler.
            co_await QCoro::sleepFor(1ms);
            throw StateError(QStringLiteral("boom"));
        });
        router->post(QStringLiteral("/text"), [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
            // A missing limit reads as 0, so requests to this route have to name one.
            const qint64 limit = request.query.queryItemValue(QStringLiteral("limit")).toLongLong();
            // The leading colons are needed: the test class has a slot of the same name, which
            // would otherwise be found first. An empty result means the body passed the limit.
            const std::optional<QString> text = co_await ::readBodyLimited(request, limit);
            if (!text)
                co_return errorReply(413, QStringLiteral("too-large"));
            co_return jsonReply(200, std::nullopt, std::nullopt, Json{{"text", text->toStdString()}});
        });
        // Like the next route, it answers without touching the body, which leaves the server to
        // deal with whatever the client still sends.
        router->post(QStringLiteral("/limited"),
                     [](HttpRequest &) -> QCoro::Task<HttpResponse> { co_return rateLimitedReply(); });
        router->post(QStringLiteral("/ignore"), [](HttpRequest &) -> QCoro::Task<HttpResponse> {
            co_return jsonReply(200, QStringLiteral("ignored"));
        });
        router->post(QStringLiteral("/discard"), [this](HttpRequest &request) -> QCoro::Task<HttpResponse> {
            // Stay away until the server has stopped reading, and a while longer: without back-pressure
            // the upload would pile up in memory meanwhile.
            const qint64 fill = request.query.queryItemValue(QStringLiteral("fill")).toLongLong();
            // The peak never falls below a fill of 0, so a request without fill does not wait
            // here. Checking current_ ends the wait when no server is set.
            while (current_ && current_->peakBufferedBytes() < fill)
                co_await QCoro::sleepFor(2ms);
            if (fill > 0)
                co_await QCoro::sleepFor(300ms);
            qint64 total = 0;
            qint64 largest = 0;
            // Asks for at most 64 KiB at a time; an empty result marks the end of the body. The
            // largest piece is reported so that the test can check the bound.
            while (auto chunk = co_await request.body->read(65536)) {
                total += chunk->size();
                largest = std::max<qint64>(largest, chunk->size());
            }
            co_return jsonReply(
                200, std::nullopt, std::nullopt,
                Json{{"bytes", total}, {"largest", largest}, {"read", request.body->bytesRead()}});
        });
        router->post(QStringLiteral("/hold"), [this](HttpRequest &request) -> QCoro::Task<HttpResponse> {
            // Set before the wait, since the test watches this flag to learn when it may go on.
            holding_ = true;
            // The test must have filled release_ before it sends the request; there is nothing to
            // await in an empty optional.
            co_await *release_;
            try {
                co_await request.body->read();
                holdOutcome_ = QStringLiteral("read");
            } catch (const HttpBodyError &) {
                // A body whose connection is gone has to throw this error; the outcome string
                // carries that to the test.
                holdOutcome_ = QStringLiteral("HttpBodyError");
            }
            co_return jsonReply(200);
        });
        return router;
    }

    std::unique_ptr<HttpServer> startServer(HttpServerLimits limits = {}) {
        auto server = std::make_unique<HttpServer>(
            makeRouter(), QSslCertificate(certificatePem(serverIdentity_).toLatin1()),
            QSslKey(privateKeyPem(serverIdentity_).toLatin1(), QSsl::Rsa), limits);
        // Port 0 has the system pick a free port, which the tests read back through port().
        server->listen(QHostAddress::LocalHost, 0);
        current_ = server.get();
        return server;
    }

private Q_SLOTS:
    void initTestCase() {
        serverIdentity_ = generateSecurityContext();
        clientIdentity_ = generateSecurityContext();
    }

    // QTest calls this after each test and after each row of a table, failed or not. Without it a
    // holding_ or holdOutcome_ left from one run would satisfy the waits of the next.
    void cleanup() {
        current_ = nullptr;
        release_.reset();
        holding_ = false;
        holdOutcome_.clear();
    }

    void jsonReplies() {
        // The one text serves as both message and code, as the body compared below shows.
        const HttpResponse error = errorReply(401, QStringLiteral("unpaired-devices"));
        QCOMPARE(error.status, 401);
        QCOMPARE(error.body, QByteArray(R"({"message":"unpaired-devices","code":"unpaired-devices"})"));
        using Headers = QList<QPair<QByteArray, QByteArray>>;
        // The comparison is between lists, so the order of these headers counts as well.
        const Headers noStore{{"content-type", "application/json"},
                              {"cache-control", "no-store"},
                              {"x-content-type-options", "nosniff"}};
        QCOMPARE(error.headers, noStore);

        const HttpResponse limited = rateLimitedReply();
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.body, QByteArray(R"({"message":"rate-limited","code":"rate-limited"})"));
        QCOMPARE(limited.headers, noStore);
        // Both rate limit replies must be the same to a client, byte for byte.
        QCOMPARE(rateLimitedArtifactReply().body, limited.body);

        // Extra fields come first, in the order given: z stays ahead of a, so keys are not sorted.
        // The final false leaves out the no-store and nosniff headers.
        const HttpResponse full =
            jsonReply(201, QStringLiteral("m"), QStringLiteral("c"), Json{{"z", 1}, {"a", {1, 2}}}, false);
        QCOMPARE(full.status, 201);
        QCOMPARE(full.body, QByteArray(R"({"z":1,"a":[1,2],"message":"m","code":"c"})"));
        QCOMPARE(full.headers, (Headers{{"content-type", "application/json"}}));
        // Without a message, code or extra fields the body is still an object.
        QCOMPARE(jsonReply(200).body, QByteArray("{}"));
    }

    // The reply writer has to produce exactly what dump() produces. Each row goes through both, so
    // the table lists inputs and no expected output.
    void jsonBodiesAreWhatDumpWrites_data() {
        QTest::addColumn<QByteArray>("text"); // parsed, then written by both
        QTest::addColumn<bool>("invalidString");
        const auto row = [](const char *name, const QByteArray &text, bool invalid = false) {
            QTest::newRow(name) << text << invalid;
        };
        row("empty", "{}");
        row("nested", R"({"o":{"a":[1,-2,{"n":null},[],{}],"t":true,"f":false},"s":"x"})");
        // The ends of the signed range and the top of the unsigned one. A detour through a double,
        // with its 53 bits of precision, would change the last digits.
        row("integer edges",
            R"({"min":-9223372036854775808,"max":9223372036854775807,"umax":18446744073709551615})");
        // Covers a whole number that must stay a float, a negative zero, and values with large and
        // small exponents.
        row("floats", R"({"a":0.1,"b":1.0,"c":-0.0,"d":1e300,"e":2.5e-8,"f":123456789.125})");
        row("escapes", "{\"q\\\"k\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\\u007f/\"}");
        // Mixes characters written directly with an escaped surrogate pair, which parsing joins
        // into the single code point U+1F600, four bytes in UTF-8.
        row("utf-8", "{\"\u00e9\":\"na\u00efve \u2603 \\ud83d\\ude00\"}");
        // The text of this row is not parsed; the test builds the value itself.
        row("invalid utf-8", "", true);
    }

    void jsonBodiesAreWhatDumpWrites() {
        QFETCH(QByteArray, text);
        QFETCH(bool, invalidString);
        // The byte 0xff cannot occur in UTF-8 and the parser would refuse it, so the bad string is
        // put straight into the value.
        Json value = invalidString ? Json{{"bad", std::string("a\xff")}} : Json::parse(text.toStdString());
        // Turns an exception into text, so that the two writers are compared on what they throw as
        // well as on what they write.
        const auto outcome = [](const auto &write) -> std::string {
            try {
                return write();
            } catch (const std::exception &error) {
                return std::string("threw: ") + error.what();
            }
        };
        const std::string expected = outcome([&] { return value.dump(); });
        const std::string written =
            outcome([&] { return jsonReply(200, std::nullopt, std::nullopt, value).body.toStdString(); });
        QCOMPARE(written, expected);
        // Makes sure the row tests a failure: if dump() accepted the string, two equal successes
        // would pass unnoticed.
        if (invalidString)
            QVERIFY(expected.rfind("threw: ", 0) == 0);
    }

    void keepAliveAndPipelining() {
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // The escaped space checks the decoding of the query on the way, as q must come back as "a
        // b".
        client.send(get("/info?q=a%20b"));
        auto first = client.reply();
        QVERIFY(first);
        QCOMPARE(first->statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(first->header("content-type"), QByteArray("application/json"));
        QCOMPARE(first->header("connection"), QByteArray("keep-alive"));
        QCOMPARE(first->header("content-length").toInt(), first->body.size());
        QCOMPARE(first->text("address"), QStringLiteral("127.0.0.1"));
        QCOMPARE(first->text("q"), QStringLiteral("a b"));

        // Two requests in one write: answered one after the other on the same connection.
        client.send(get("/items/1/parts/2") + post("/text?limit=100", "hi"));
        // Both replies may arrive in one read. The first call then leaves the second reply in the
        // client's buffer, where the next call finds it without waiting.
        auto second = client.reply();
        auto third = client.reply();
        QVERIFY(second && third);
        QCOMPARE(second->text("id"), QStringLiteral("1"));
        QCOMPARE(third->text("text"), QStringLiteral("hi"));
        // Still one connection after three requests, so none of them opened another.
        QCOMPARE(server->openConnections(), 1);

        // The request asks for the close, and the server has to both announce it in the reply and
        // carry it out.
        client.send("GET /info HTTP/1.1\r\nConnection: close\r\n\r\n");
        auto last = client.reply();
        QVERIFY(last);
        QCOMPARE(last->header("connection"), QByteArray("close"));
        QVERIFY(client.waitClosed());
    }

    void routing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The path is split at slashes before it is decoded. x%2Fy stays one segment and becomes
        // x/y; decoding first would give five segments, which no route matches.
        QTest::newRow("params decoded per segment")
            << get("/items/a%20b/parts/x%2Fy") << 200 << QByteArray(R"({"id":"a b","part":"x/y"})");
        // %65 is the letter e, so fixed segments are compared after decoding too.
        QTest::newRow("literal segment percent-encoded")
            << get("/it%65ms/a/parts/b") << 200 << QByteArray(R"({"id":"a","part":"b"})");
        // A parameter has to match at least one character, so the empty segment finds no route.
        QTest::newRow("empty param") << get("/items//parts/x") << 404
                                     << QByteArray(R"({"message":"Route not found"})");
        QTest::newRow("unknown path")
            << get("/nowhere") << 404 << QByteArray(R"({"message":"Route not found"})");
        QTest::newRow("trailing slash")
            << get("/info/") << 404 << QByteArray(R"({"message":"Route not found"})");
        // /info exists for GET only, and another method counts as an unknown route: 404, not 405.
        QTest::newRow("other method")
            << post("/info", "") << 404 << QByteArray(R"({"message":"Route not found"})");
    }

    void routing() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send(request);
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QCOMPARE(reply->body, body);
        QCOMPARE(reply->header("content-type"), QByteArray("application/json"));
    }

    void failingHandlerGets500AndServingGoesOn() {
        // Created before the server so that it is already listening for log records when the
        // request fails.
        LogCapture capture;
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send(get("/fail"));
        auto failed = client.reply();
        QVERIFY(failed);
        QCOMPARE(failed->statusLine, QByteArray("HTTP/1.1 500 Internal Server Error"));
        // The client gets a fixed text. The exception's own "boom" may appear only in the log,
        // which is checked below.
        QCOMPARE(failed->body, QByteArray(R"({"message":"Internal server error"})"));
        // Sent on the same connection, which must survive the failed handler.
        client.send(get("/info"));
        auto next = client.reply();
        QVERIFY(next);
        QCOMPARE(next->status, 200);
        const QStringList warnings = capture.messages(QStringLiteral("Server"), LogLevel::Warning);
        QCOMPARE(warnings, QStringList{QStringLiteral("Request failed: GET /fail")});
        // The comparison above leaves the test when no warning was logged, so a record is certain
        // to be found here.
        const auto record = std::find_if(capture.records().begin(), capture.records().end(),
                                         [](const LogRecord &r) { return r.level == LogLevel::Warning; });
        QCOMPARE(record->error.value_or(QString()), QStringLiteral("StateError: boom"));
    }

    void readBodyLimited_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const QByteArray chunked = "POST /text?limit=5 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("exactly the limit") << post("/text?limit=5", "hello") << 200 << "hello";
        // Six bytes against a limit of five, known from Content-Length before any of the body is
        // read.
        QTest::newRow("declared over the limit") << post("/text?limit=5", "hello!") << 413 << "";
        // The sizes add up to 2 + 3 = 5. In the next row they make 2 + 4 = 6, which shows only as
        // the chunks arrive, since no length was declared.
        QTest::newRow("chunked at the limit") << chunked + "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"
                                              << 200 << "hello";
        QTest::newRow("chunked over the limit") << chunked + "2\r\nhe\r\n4\r\nllo!\r\n0\r\n\r\n" << 413 << "";
        // Three characters in four bytes: the middle one takes two, and it has to come back whole.
        QTest::newRow("multi-byte text")
            << post("/text?limit=5", "h\xc3\xa9!") << 200 << QString::fromUtf8("h\xc3\xa9!");
        QTest::newRow("empty body") << post("/text?limit=5", "") << 200 << "";
        // From here on the bytes are not valid UTF-8. The handler must fail with a 500 instead of
        // passing on text with replaced characters.
        QTest::newRow("invalid byte") << post("/text?limit=5", "a\xffz") << 500 << "";
        // 0xc3 opens a sequence of two bytes, and the body ends before the second.
        QTest::newRow("truncated sequence") << post("/text?limit=5", "ab\xc3") << 500 << "";
        // Two bytes spelling a slash, which fits in one; UTF-8 forbids the longer form.
        QTest::newRow("overlong encoding") << post("/text?limit=5", "\xc0\xaf") << 500 << "";
        // These three bytes would encode U+D800, half of a surrogate pair and no character of its
        // own.
        QTest::newRow("surrogate") << post("/text?limit=5", "\xed\xa0\x80") << 500 << "";
    }

    void readBodyLimited() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, text);
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send(request);
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        if (status == 200)
            QCOMPARE(QString::fromStdString(reply->json()["text"].get<std::string>()), text);
        if (status == 413)
            QCOMPARE(reply->body, QByteArray(R"({"message":"too-large","code":"too-large"})"));
    }

    void declaredOversizedBodyIsRefusedUnread() {
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // Only the head goes out; the reply must come without a single body byte.
        client.send("POST /text?limit=262144 HTTP/1.1\r\nContent-Length: 300000\r\n\r\n");
        // 300000 is more than the limit of 262144, so the declared length alone has to settle it.
        // A server that waited for the body would run into the client's deadline.
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 413);
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.waitClosed());
    }

    void unreadBodyRemainder_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("keepAlive");
        // The handler leaves 1000 bytes unread. The server reads them away so that the connection
        // can serve another request.
        QTest::newRow("small remainder is drained") << post("/ignore", QByteArray(1000, 'x')) << true;
        // Ten million bytes are promised and none sent; waiting for them would tie up the
        // connection, so it is closed.
        QTest::newRow("large remainder closes")
            << QByteArray("POST /ignore HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n") << false;
        // No final chunk is sent, and nothing tells how much is still to come, so the connection
        // cannot be kept on the strength of a small remainder.
        QTest::newRow("chunked remainder closes")
            << QByteArray("POST /ignore HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
            << false;
    }

    void unreadBodyRemainder() {
        QFETCH(QByteArray, request);
        QFETCH(bool, keepAlive);
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send(request);
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->header("connection"), keepAlive ? QByteArray("keep-alive") : QByteArray("close"));
        if (!keepAlive) {
            QVERIFY(client.waitClosed());
            return;
        }
        // Proves that the thousand bytes were removed: any left over would be parsed as the start
        // of this request.
        client.send(get("/info"));
        auto next = client.reply();
        QVERIFY(next);
        QCOMPARE(next->status, 200);
    }

    void expectContinue() {
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // Only the head is sent. The client holds the body back until the interim reply arrives,
        // as the header promises.
        client.send("POST /text?limit=10 HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
        auto interim = client.reply(true);
        QVERIFY(interim);
        QCOMPARE(interim->statusLine, QByteArray("HTTP/1.1 100 Continue"));
        client.send("hello");
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->text("text"), QStringLiteral("hello"));
    }

    // Sends a body far larger than the read-ahead to a handler that starts reading late. The
    // server has to stop reading from the socket in the meantime, and the peak it recorded shows
    // whether it did.
    void uploadStreamsWithBoundedMemory() {
        HttpServerLimits limits;
        limits.bufferedBodyBytes = 256 * 1024;
        auto server = startServer(limits);
        Client client;
        QVERIFY(client.connectTo(server->port()));
        const qint64 total = 64LL * 1024 * 1024;
        // fill equals the read-ahead, so the handler does not read until the server has buffered
        // 262,144 bytes.
        client.send("POST /discard?fill=" + QByteArray::number(limits.bufferedBodyBytes) +
                    " HTTP/1.1\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
        // 64 MiB is exactly 256 of these blocks, so sent lands on total and the body is neither
        // short nor too long.
        const QByteArray block(256 * 1024, 'u');
        qint64 sent = 0;
        auto refill = [&] {
            // Keeps the client's own queue bounded: a block is added only below 1 MiB, so at most
            // about 1.25 MiB wait at a time.
            while (sent < total && client.socket.bytesToWrite() < 1024 * 1024) {
                client.socket.write(block);
                sent += block.size();
            }
        };
        // Tops up the queue whenever encrypted bytes have gone out. When the server stops reading,
        // these signals cease and the client stops writing too.
        connect(&client.socket, &QSslSocket::encryptedBytesWritten, this, refill);
        refill();
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        const Json result = reply->json();
        // The handler's own sum and the count kept by the body object must both reach the full
        // size.
        QCOMPARE(result["bytes"].get<qint64>(), total);
        QCOMPARE(result["read"].get<qint64>(), total);
        QVERIFY(result["largest"].get<qint64>() <= 65536);
        // The read-ahead filled before the handler read, and memory never grew past it plus the parser's
        // input slice and Qt's decrypted and encrypted socket buffers (64 KiB each).
        QVERIFY(server->peakBufferedBytes() >= limits.bufferedBodyBytes);
        // With a read-ahead of 256 KiB the peak may be 512 KiB at most, against 64 MiB sent. The
        // message prints the actual peak on failure.
        QVERIFY2(server->peakBufferedBytes() <= limits.bufferedBodyBytes + 256 * 1024,
                 qPrintable(QString::number(server->peakBufferedBytes())));
    }

    void clientCertificateFingerprint_data() {
        QTest::addColumn<bool>("presentCertificate");
        QTest::newRow("with a self-signed certificate") << true;
        QTest::newRow("without a certificate") << false;
    }

    void clientCertificateFingerprint() {
        QFETCH(bool, presentCertificate);
        auto server = startServer();
        Client client(presentCertificate ? &clientIdentity_ : nullptr);
        QVERIFY(client.connectTo(server->port()));
        client.send(get("/info"));
        auto reply = client.reply();
        QVERIFY(reply);
        // A client without a certificate is still let in; its fingerprint is then empty.
        const QString expected = presentCertificate ? clientIdentity_.certificateHash : QString();
        QCOMPARE(QString::fromStdString(reply->json()["fingerprint"].get<std::string>()), expected);
        // Ties the stored hash to the certificate itself: it is the certificate's fingerprint in
        // lower case.
        if (presentCertificate)
            QCOMPARE(expected, certificateFingerprint(certificatePem(clientIdentity_)).toLower());
    }

    void quietClientsAreClosed_data() {
        // Each row shortens the one deadline of the phase it stalls in; the others stay long, so only
        // that deadline can close the connection.
        QTest::addColumn<QString>("behaviour");
        // Both columns are keywords for the test below, which matches them in part: a leading
        // "reply, " and the last word are looked at separately.
        QTest::addColumn<QString>("deadline");
        QTest::newRow("no TLS handshake") << "tcp"
                                          << "handshake";
        QTest::newRow("no request after the handshake") << "tls"
                                                        << "head";
        QTest::newRow("head never finished") << "partial"
                                             << "head";
        QTest::newRow("head trickles") << "head trickle"
                                       << "head";
        QTest::newRow("idle after a reply") << "idle"
                                            << "idle";
        // The deadline moves with every request on a kept connection; a shorter one must still hold.
        QTest::newRow("head never finished after a reply") << "reply, partial"
                                                           << "head";
        QTest::newRow("body stalls after a reply") << "reply, body"
                                                   << "transfer";
        QTest::newRow("body stalls") << "body"
                                     << "transfer";
        QTest::newRow("body trickles below the minimum rate") << "body trickle"
                                                              << "transfer";
        QTest::newRow("unread body after an early reply") << "unread"
                                                          << "linger";
        QTest::newRow("reply never read") << "unread reply"
                                          << "transfer";
    }

    void quietClientsAreClosed() {
        QFETCH(QString, behaviour);
        QFETCH(QString, deadline);
        HttpServerLimits limits;
        // Five minutes is far beyond the 20 seconds the test waits, so these deadlines cannot be
        // what closes the connection.
        limits.handshakeTimeout = limits.headTimeout = limits.idleTimeout = limits.transferTimeout =
            limits.lingerTimeout = std::chrono::minutes(5);
        const std::chrono::milliseconds quick(300);
        if (deadline == QLatin1String("handshake"))
            limits.handshakeTimeout = quick;
        else if (deadline == QLatin1String("head"))
            limits.headTimeout = std::chrono::milliseconds(1000); // a handshake under load must fit before
        else if (deadline == QLatin1String("idle"))
            limits.idleTimeout = quick;
        else if (deadline == QLatin1String("transfer")) {
            limits.transferTimeout = quick;
            // At this rate a single byte is worth 10 nanoseconds, so neither the trickle nor a few
            // bytes sent at the start can buy noticeable time.
            limits.minBytesPerSecond = 100'000'000; // what a trickle or a stalled reader earns is nil
        } else
            limits.lingerTimeout = quick;
        auto server = startServer(limits);
        if (behaviour == QLatin1String("tcp")) {
            QTcpSocket raw;
            raw.connectToHost(QHostAddress::LocalHost, server->port());
            // A blocking wait works here although the server shares this thread: the system
            // completes the TCP connection for a listening socket by itself.
            QVERIFY(raw.waitForConnected(5000));
            QVERIFY(waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, 20000));
        } else {
            Client client;
            QVERIFY(client.connectTo(server->port()));
            // A byte now and then, far below the lowest rate we put up with: it must not keep the
            // connection by restarting a timer.
            QTimer trickle;
            // The timer is declared after the client and so destroyed before it, and its callback
            // never meets a client that is gone.
            connect(&trickle, &QTimer::timeout, this, [&] { client.send("x"); });
            // Completes one request first, so the stall that follows happens on a connection that
            // was already kept alive once.
            if (behaviour.startsWith(QLatin1String("reply, "))) {
                client.send(get("/info"));
                QVERIFY(client.reply());
            }
            if (behaviour.endsWith(QLatin1String("partial")))
                client.send("GET /info HTTP/1.1\r\nHost: x\r\n");
            // The header's value has no line end, and each further x only makes it longer, so the
            // head never completes.
            if (behaviour == QLatin1String("head trickle")) {
                client.send("GET /info HTTP/1.1\r\nX-Slow: ");
                trickle.start(20);
            }
            if (behaviour == QLatin1String("idle")) {
                client.send(get("/info"));
                QVERIFY(client.reply());
            }
            // Ten bytes are declared and three sent. The ending matches the plain row as well as
            // the one that follows a reply.
            if (behaviour.endsWith(QLatin1String("body")))
                client.send("POST /text?limit=100000 HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
            if (behaviour == QLatin1String("body trickle")) {
                // Within the route's limit, so it is accepted; at one byte every 20 ms it would
                // take over half an hour.
                client.send(postHead("/text?limit=100000", 100000));
                trickle.start(20);
            }
            if (behaviour == QLatin1String("unread")) {
                // Answered at once; the declared body never comes.
                client.send(postHead("/ignore", 1000));
                QVERIFY(client.reply());
            }
            if (behaviour == QLatin1String("unread reply")) {
                // Pipelined requests whose replies fill every buffer between us, then nothing is read.
                client.socket.setReadBufferSize(1);
                // The route echoes its text, so about 15 MB of requests call for as much in
                // replies. As the client does not read them, the server's writes come to a halt.
                QByteArray requests;
                for (int i = 0; i < 256; ++i)
                    requests += post("/text?limit=100000", QByteArray(60000, 'r'));
                client.send(requests);
            }
            QVERIFY(client.waitClosed());
        }
        // The server has to forget the connection as well, not merely close the socket the client
        // sees.
        QVERIFY(waitFor([&] { return server->openConnections() == 0; }, 20000));
    }

    void connectionCap() {
        HttpServerLimits limits;
        limits.maxConnections = 2;
        auto server = startServer(limits);
        Client a;
        Client b;
        QVERIFY(a.connectTo(server->port()));
        QVERIFY(b.connectTo(server->port()));
        QTcpSocket excess;
        excess.connectToHost(QHostAddress::LocalHost, server->port());
        // connectToHost leaves the unconnected state at once, so finding the socket unconnected
        // again means the server closed it.
        QVERIFY(waitFor([&] { return excess.state() == QAbstractSocket::UnconnectedState; }, 10000));
        // Neither a nor b has had a reply yet, so neither counts as idle, and it is the newcomer
        // that has to go.
        QCOMPARE(server->openConnections(), 2);

        a.socket.disconnectFromHost();
        // The server notices the departure only as the loop runs. Connecting before the count
        // drops could meet the old cap.
        QVERIFY(waitFor([&] { return server->openConnections() == 1; }, 10000));
        Client c;
        QVERIFY(c.connectTo(server->port()));
        c.send(get("/info"));
        auto reply = c.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
    }

    void connectionCapsAtTheirEdge_data() {
        QTest::addColumn<bool>("perAddress"); // the cap of one address, else the global one
        QTest::addColumn<bool>("idle");
        QTest::newRow("one address, all busy: its next one is closed") << true << false;
        QTest::newRow("one address, all idle: its oldest makes room") << true << true;
        QTest::newRow("global, all busy: a newcomer is closed") << false << false;
        QTest::newRow("global, all idle: the oldest makes room") << false << true;
    }

    void connectionCapsAtTheirEdge() {
        QFETCH(bool, perAddress);
        QFETCH(bool, idle);
        HttpServerLimits limits; // the caps as the app runs them
        // Taken from the defaults, so the test keeps to the edge when those values change.
        const int cap = perAddress ? limits.maxConnectionsPerAddress : limits.maxConnections;
        limits.headTimeout = std::chrono::minutes(5); // busy ones must stay open while the rest connect
        auto server = startServer(limits);
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < cap; ++i) {
            held.push_back(std::make_unique<Client>());
            const int host = perAddress ? 3 : 10 + i / limits.maxConnectionsPerAddress;
            QVERIFY(held.back()->connectTo(server->port(), clientAddress(host)));
            // One served request turns a connection idle. Without it the server is still waiting
            // for the first head, and the connection counts as busy.
            if (idle)
                QCOMPARE(held.back()->status(get("/info")), 200);
        }
        QCOMPARE(server->openConnections(), cap);

        Client next;
        // For the global cap the newcomer uses an address that holds no connection, so the cap per
        // address cannot be what stops it. Only the start is made here, since a busy server never
        // finishes the handshake.
        next.startConnecting(server->port(), clientAddress(perAddress ? 3 : 2));
        if (idle) {
            QVERIFY(waitFor([&] { return next.socket.isEncrypted(); }));
            QCOMPARE(next.status(get("/info")), 200);
            // Making room costs exactly the connection that has been idle longest; the second
            // oldest still answers below.
            QVERIFY(held.front()->waitClosed());
            QCOMPARE(held[1]->status(get("/info")), 200);
        } else {
            QVERIFY(next.waitClosed());
            QVERIFY(!next.socket.isEncrypted());
        }
        // Either way the total stays at the cap, whether the newcomer replaced another connection
        // or was turned away.
        QCOMPARE(server->openConnections(), cap);
        // The full address must not affect others, so a client from elsewhere is still served.
        if (perAddress) {
            Client other;
            QVERIFY(other.connectTo(server->port(), clientAddress(2)));
            QCOMPARE(other.status(get("/info")), 200);
        }
    }

    void oneHostHoldingConnectionsLeavesRoomForOthers() {
        auto server = startServer();
        // 200 attempts from one host: bare TCP connections, heads that never end, bodies that trickle.
        std::vector<std::unique_ptr<QTcpSocket>> bare;
        std::vector<std::unique_ptr<Client>> tls;
        for (int i = 0; i < 200; ++i) {
            // Makes 67 bare connections; of the other 133, 67 send a head without an end and 66 a
            // body that trickles.
            if (i % 3 == 0) {
                bare.push_back(std::make_unique<QTcpSocket>());
                bindTo(*bare.back(), clientAddress(3));
                bare.back()->connectToHost(QHostAddress::LocalHost, server->port());
                continue;
            }
            tls.push_back(std::make_unique<Client>());
            // The client lives on the heap, so this pointer stays valid for the callback while the
            // vector grows.
            Client *client = tls.back().get();
            client->startConnecting(server->port(), clientAddress(3));
            const QByteArray start = i % 3 == 1 ? QByteArray("GET /info HTTP/1.1\r\nX-Slow: ")
                                                : postHead("/text?limit=100000", 100000);
            // The stalling request starts once the handshake is done; clients that are turned away
            // never send it.
            connect(&client->socket, &QSslSocket::encrypted, this, [client, start] { client->send(start); });
        }
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            for (const auto &client : tls)
                if (client->socket.isEncrypted())
                    client->send("x");
        });
        trickle.start(50);
        // Every attempt is either held or closed.
        QVERIFY(waitFor([&] {
            // Counted afresh on each poll, as a socket may go from held to closed in between.
            int settled = 0;
            for (const auto &socket : bare)
                settled += socket->state() == QAbstractSocket::ConnectedState ||
                           socket->state() == QAbstractSocket::UnconnectedState;
            for (const auto &client : tls)
                settled += client->socket.isEncrypted() ||
                           client->socket.state() == QAbstractSocket::UnconnectedState;
            return settled == 200;
        }));
        // However many attempts were made, one address cannot hold more than its share.
        QVERIFY(server->openConnections() <= HttpServerLimits().maxConnectionsPerAddress);

        // Served from another address while the stalled connections are still there and their
        // bytes keep trickling in.
        Client newcomer;
        QVERIFY(newcomer.connectTo(server->port(), clientAddress(2)));
        QCOMPARE(newcomer.status(get("/info")), 200);
    }

    void earlyReplyIsRead_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<int>("status");
        // 70,000 bytes fit in the server's socket buffers; 900,000 do not, so bytes are still unread when
        // the server has answered.
        for (qint64 size : {70000, 900000}) {
            // Kept in a variable so that the pointer handed to the three row names below stays
            // valid.
            const QByteArray bytes = QByteArray::number(size);
            QTest::addRow("declared body over the limit, %s bytes", bytes.constData())
                << QByteArray("/text?limit=65536") << size << 413;
            QTest::addRow("unknown route, %s bytes", bytes.constData())
                << QByteArray("/nowhere") << size << 404;
            QTest::addRow("rate limited, %s bytes", bytes.constData())
                << QByteArray("/limited") << size << 429;
        }
    }

    void earlyReplyIsRead() {
        QFETCH(QByteArray, path);
        QFETCH(qint64, bodyBytes);
        QFETCH(int, status);
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // The whole body goes out at once, as clients do; the server answers after the head.
        client.send(post(path, QByteArray(bodyBytes, 'h')));
        // Closing a TCP socket with unread data makes the system send a reset, which can destroy a
        // reply the client has not read yet. Receiving the status shows that the server avoided
        // this.
        const std::optional<Reply> reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.waitClosed());
        // The connection must also leave the server's count and not linger after the client is
        // gone.
        QVERIFY(waitFor([&] { return server->openConnections() == 0; }));
    }

    void earlyReplyIsReadByCurl_data() {
        QTest::addColumn<qint64>("bodyBytes");
        QTest::newRow("70,000 bytes") << qint64(70000);
        QTest::newRow("3,000,000 bytes") << qint64(3000000); // still sending when the reply comes
    }

    void earlyReplyIsReadByCurl() {
        QFETCH(qint64, bodyBytes);
        auto server = startServer();
        QTemporaryDir dir;
        QFile body(dir.filePath(QStringLiteral("hello.json")));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write(QByteArray(bodyBytes, 'h'));
        // Closing writes out what is still buffered, so curl reads a complete file.
        body.close();
        QProcess curl;
        // "Expect:" off: the body follows the head at once, the case where a reset lost the reply.
        curl.start(
            QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("-k"), QStringLiteral("-H"), QStringLiteral("Expect:"),
             QStringLiteral("--data-binary"), QLatin1Char('@') + body.fileName(), QStringLiteral("-o"),
             dir.filePath(QStringLiteral("reply")), QStringLiteral("-w"), QStringLiteral("%{http_code}"),
             QStringLiteral("https://127.0.0.1:%1/text?limit=65536").arg(server->port())});
        QVERIFY2(curl.waitForStarted(10000), "curl is installed by scripts/deps");
        // Waits through the event loop because the server runs in this thread;
        // QProcess::waitForFinished would block it, and curl would never get an answer.
        QVERIFY(waitFor([&] { return curl.state() == QProcess::NotRunning; }));
        const QByteArray errors = curl.readAllStandardError();
        // curl reports a reset connection as an error, so exit code 0 is part of what is tested.
        // Its message is shown on failure.
        QVERIFY2(curl.exitCode() == 0, errors.constData());
        // The status is alone on standard output, since -o sends the body to a file.
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("413"));
        QFile reply(dir.filePath(QStringLiteral("reply")));
        QVERIFY(reply.open(QIODevice::ReadOnly));
        QCOMPARE(reply.readAll(), QByteArray(R"({"message":"too-large","code":"too-large"})"));
    }

    void drainLimitAtItsEdge_data() {
        QTest::addColumn<qint64>("extra"); // bytes past the configured drain limit
        QTest::addColumn<bool>("keepAlive");
        QTest::newRow("at the limit: drained, connection kept") << qint64(0) << true;
        QTest::newRow("one byte over: closed") << qint64(1) << false;
    }

    void drainLimitAtItsEdge() {
        QFETCH(qint64, extra);
        QFETCH(bool, keepAlive);
        // Measured from the default limit: exactly at it the remainder is drained, one byte more
        // closes the connection.
        const qint64 declared = HttpServerLimits().drainBodyBytes + extra;
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send(postHead("/ignore", declared)); // answered before a byte of the body is sent
        const std::optional<Reply> reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->header("connection"), keepAlive ? QByteArray("keep-alive") : QByteArray("close"));
        // The body follows after the reply. When the connection is kept, the server has to swallow
        // exactly this many bytes, or the next request would start in the wrong place.
        client.send(QByteArray(declared, 'd'));
        if (!keepAlive) {
            QVERIFY(client.waitClosed());
            return;
        }
        QCOMPARE(client.status(get("/info")), 200);
    }

    void perRequestStateResetsOnOneConnection() {
        // Each request comes close to a limit that only their sum would pass.
        const HttpServerLimits limits;
        auto server = startServer();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // Three heads of the largest permitted size. A header count that was not reset would
        // refuse the second one.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(client.status(getOfHeadSize(limits.maxHeaderBytes)), 200);
        // The same for the body: 65,536 bytes are just allowed each time, while two of them
        // together would be too much.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(client.status(post("/text?limit=65536", QByteArray(65536, 'b'))), 200);
        // An early reply whose small remainder is drained, twice: the next request starts clean.
        for (int i = 0; i < 2; ++i) {
            // The remainder is as large as the server will drain, and the small request after it
            // shows that nothing of it was left behind.
            QCOMPARE(client.status(post("/ignore", QByteArray(limits.drainBodyBytes, 'i'))), 200);
            QCOMPARE(client.status(post("/text?limit=5", "hello")), 200);
        }
        // A 100-continue is sent for the request that asks for it, and not for the next one.
        client.send("POST /text?limit=10 HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
        const std::optional<Reply> interim = client.reply(true);
        QVERIFY(interim);
        QCOMPARE(interim->status, 100);
        client.send("hello");
        QCOMPARE(client.reply()->status, 200);
        client.send(post("/text?limit=10", "again"));
        // Asks for interim replies too, so a stray 100 would be returned here and fail the check
        // for 200.
        const std::optional<Reply> plain = client.reply(true);
        QVERIFY(plain);
        QCOMPARE(plain->status, 200);
        QCOMPARE(plain->text("text"), QStringLiteral("again"));
        // And the limits still hold at their edge.
        QCOMPARE(client.status(post("/text?limit=65536", QByteArray(65537, 'b'))), 413);
        QVERIFY(client.waitClosed());
        // The refused body closed the first connection, so the header limit needs a new one.
        Client fresh;
        QVERIFY(fresh.connectTo(server->port()));
        fresh.send(getOfHeadSize(limits.maxHeaderBytes + 1));
        const std::optional<Reply> tooLarge = fresh.reply();
        QVERIFY(tooLarge);
        QCOMPARE(tooLarge->status, 431);
    }

    void malformedRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("garbage") << QByteArray("NOT HTTP AT ALL\r\n\r\n")
                                 << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("bad header") << QByteArray("GET /info HTTP/1.1\r\nNo Colon Here\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400 Bad Request");
        // Head and first chunk are in order, so the handler may already be reading when the
        // framing breaks. The client still has to get a 400 and not the 500 of a failed handler.
        QTest::newRow("bad chunk framing")
            << QByteArray(
                   "POST /text?limit=100 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\nzz\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request");
        // The 3000 letters alone are beyond the 2048 bytes the test sets as the header limit.
        QTest::newRow("head too large")
            << QByteArray("GET /info HTTP/1.1\r\nX-Big: " + QByteArray(3000, 'a') + "\r\n\r\n")
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    }

    void malformedRequestsAreRefused() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        HttpServerLimits limits;
        limits.maxHeaderBytes = 2048;
        auto server = startServer(limits);
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send(request);
        auto reply = client.reply();
        QVERIFY(reply);
        QCOMPARE(reply->statusLine, statusLine);
        // After a parse error there is no telling where the next request would begin, so the
        // connection cannot be reused.
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.waitClosed());
    }

    void closingDropsConnectionsUnderRunningHandlers() {
        auto server = startServer();
        // Has to be in place before the request is sent, because the handler awaits it as soon as
        // it runs.
        release_ = Completer<>();
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // The ten declared bytes are never sent, so the handler's later read cannot succeed with
        // data.
        client.send("POST /hold HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
        QVERIFY(waitFor([&] { return holding_; }, 10000));
        server->close();
        QVERIFY(!server->isListening());
        // Checked without running the event loop: close() must have dropped its connections by the
        // time it returns.
        QCOMPARE(server->openConnections(), 0);
        QVERIFY(client.waitClosed());
        server.reset(); // even the server itself may go before the handler wakes
        // Wakes the handler, whose server and connection no longer exist. The route refers only to
        // the test object, which is still alive.
        release_->complete();
        QVERIFY(waitFor([&] { return !holdOutcome_.isEmpty(); }, 10000));
        // The read has to end with the error; waiting for ever would leave the outcome empty and
        // fail the wait above.
        QCOMPARE(holdOutcome_, QStringLiteral("HttpBodyError"));
    }

    void listenFailsOnATakenPort() {
        auto server = startServer();
        auto second = std::make_unique<HttpServer>(
            makeRouter(), QSslCertificate(certificatePem(serverIdentity_).toLatin1()),
            QSslKey(privateKeyPem(serverIdentity_).toLatin1(), QSsl::Rsa));
        // The first server still holds the port, and the failure has to come as an exception from
        // listen itself, not later from the event loop.
        QVERIFY_THROWS_EXCEPTION(HttpServerError, second->listen(QHostAddress::LocalHost, server->port()));
        QVERIFY(!second->isListening());
    }
};

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_http_server.moc"
