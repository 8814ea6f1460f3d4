#include "core/app_container.h"
#include "core/local_device_info.h"
#include "core/model/pair_dto.h"
#include "core/persistence_service.h"
#include "core/startup.h"
#include "net/http/rate_limiter.h"
#include "net/pairing_routes.h"
#include "net/security_context.h"
#include "net/server_notifier.h"
#include "support/await_task.h"

#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

constexpr quint16 kPort = 41395; // apart from the ports of the other server tests

struct Reply {
    int status = 0; // 0: no reply came
    QString message;
};

// The status and message of a complete reply at the front of buffer, or nothing while it is incomplete.
std::optional<Reply> replyIn(const QByteArray &buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    const QByteArray head = buffer.left(headEnd).toLower();
    const qsizetype field = head.indexOf("\r\ncontent-length:");
    if (headEnd < 0 || field < 0)
        return std::nullopt;
    const qsizetype valueStart = field + qsizetype(strlen("\r\ncontent-length:"));
    const qsizetype valueEnd = head.indexOf('\r', valueStart);
    const qsizetype length =
        head.mid(valueStart, valueEnd < 0 ? -1 : valueEnd - valueStart).trimmed().toLong();
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    const Json body = Json::parse(buffer.mid(headEnd + 4, length).toStdString());
    return Reply{head.split(' ').value(1).toInt(),
                 QString::fromStdString(body.value("message", std::string()))};
}

// Keep-alive TLS connections from a loopback address of the test's choosing: the server keys its rate
// limits by the client's address, so each case starts with full buckets of its own.
class LoopbackClient {
public:
    explicit LoopbackClient(QString from) : from_(std::move(from)) {
        socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    const QString &address() const { return from_; }
    void disconnect() { socket_.abort(); }

    // Sends the request, over a new connection when none is open, and waits for its reply.
    QCoro::Task<Reply> exchange(QByteArray request) {
        if (socket_.state() == QAbstractSocket::UnconnectedState) {
            socket_.bind(QHostAddress(from_), 0, QAbstractSocket::ReuseAddressHint);
            socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), kPort);
            co_await qCoro(&socket_, &QSslSocket::encrypted, 20s);
        }
        socket_.write(request);
        auto socket = qCoro(socket_); // a named local: no temporary of the co_await below
        QByteArray buffer;
        for (;;) {
            buffer += socket_.readAll();
            if (const std::optional<Reply> reply = replyIn(buffer))
                co_return *reply;
            if (socket_.state() == QAbstractSocket::UnconnectedState)
                co_return Reply{};
            const bool readable = co_await socket.waitForReadyRead(20s);
            if (!readable)
                co_return Reply{};
        }
    }

private:
    QString from_;
    QSslSocket socket_;
};

QByteArray get(const QString &pathAndQuery) {
    return "GET " + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

QByteArray post(const QString &pathAndQuery, const QByteArray &body, bool chunked = false) {
    const QByteArray head = "POST " + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: test\r\n";
    if (!chunked)
        return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body +
           "\r\n0\r\n\r\n";
}

// A caller of an application version this device does not talk to: the routes read and decode its body
// and answer 405 without side effects.
RegisterDto foreignCaller() {
    return RegisterDto{.alias = QStringLiteral("Phone"),
                       .fingerprint = QString(40, QLatin1Char('c')),
                       .port = 41291,
                       .version = QStringLiteral("X1")};
}

QByteArray helloBody() {
    return foreignCaller().toJsonText().toUtf8();
}

QByteArray pairBody() {
    return PairDto{foreignCaller(), QString(32, QLatin1Char('a'))}.toJsonText().toUtf8();
}

// The body padded with trailing blanks, which JSON ignores, to exactly size bytes.
QByteArray paddedTo(QByteArray body, qsizetype size) {
    return body + QByteArray(size - body.size(), ' ');
}

const QString infoPath = QStringLiteral("/orvane/remote/info?deviceId=") + QString(40, QLatin1Char('c'));
const QString helloPath = QStringLiteral("/orvane/remote/hello");
const QString pairPath = QStringLiteral("/orvane/remote/pair");
const QString showPath = QStringLiteral("/orvane/remote/show?token=x");

} // namespace

// The limits the app configures on its device and pairing routes, counted at their edges against the
// running server. A limiter refills one token per 60 s / capacity, so a count is conclusive only when its
// bucket did not refill on the way; a count that saw a refill is repeated from a fresh address.
class TestRouteLimits : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<AppContainer> container_;
    int nextHost_ = 10;

    PairingRoutes &routes() { return container_->get<ServerNotifier>().pairingRoutes(); }
    QString freshAddress() { return QStringLiteral("127.0.0.%1").arg(nextHost_++); }

    // Sends the request from fresh addresses, over one connection each, until it is refused, at most
    // capacity + 1 times; beforeLast runs before the last one. Checks the first count whose bucket did not
    // refill meanwhile (at most five tries): capacity requests served, the next one refused. Leaves the
    // client of that count in conclusive, or none when every count saw a refill.
    void countToTheEdge(RateLimiter &limiter, const QByteArray &request,
                        std::unique_ptr<LoopbackClient> &conclusive,
                        const std::function<void(LoopbackClient &)> &beforeLast = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto client = std::make_unique<LoopbackClient>(freshAddress());
            const QString &from = client->address();
            std::optional<int64_t> firstRefill;
            int served = 0;
            Reply refusal;
            for (int i = 0; i <= limiter.capacity(); ++i) {
                if (i == limiter.capacity() && beforeLast)
                    beforeLast(*client);
                const Reply reply = awaitTask(client->exchange(request));
                if (!firstRefill && limiter.buckets().contains(from))
                    firstRefill = limiter.buckets().at(from).lastRefillUs;
                if (reply.status == 429 || reply.status == 0) {
                    refusal = reply;
                    break;
                }
                ++served;
            }
            // Refills only add tokens: the first ones are served however slowly they went.
            QVERIFY2(served >= limiter.capacity(), qPrintable(QString::number(served)));
            if (!limiter.buckets().contains(from) || limiter.buckets().at(from).lastRefillUs != firstRefill)
                continue;
            QCOMPARE(served, limiter.capacity());
            QCOMPARE(refusal.status, 429);
            QCOMPARE(refusal.message, QStringLiteral("Too many requests"));
            conclusive = std::move(client);
            return;
        }
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
        AppContainer::Overrides overrides;
        overrides.persistence = awaitTask(initPersistence(
            {dir_.filePath(QStringLiteral("p.json")), dir_.filePath(QStringLiteral("s"))}, generate));
        overrides.deviceRawInfo = std::make_shared<const LocalDeviceInfo>(
            LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
        container_ = std::make_unique<AppContainer>(std::move(overrides));
        QVERIFY(awaitTask(container_->get<ServerNotifier>().startServer(QStringLiteral("Desk"), kPort)));
    }
    void cleanupTestCase() {
        awaitTask(container_->get<ServerNotifier>().stopServer(true));
        container_.reset();
    }

    // "info": 60 per minute per address.
    void infoServesSixtyPerMinute() {
        QCOMPARE(routes().infoLimiter().capacity(), 60);
        std::unique_ptr<LoopbackClient> client;
        countToTheEdge(routes().infoLimiter(), get(infoPath), client);
        if (QTest::currentTestFailed())
            return;
        if (!client)
            QSKIP("Every count saw a refill: the machine is too slow to send 61 requests within a second");
        // Another address has a bucket of its own.
        LoopbackClient other(freshAddress());
        QCOMPARE(awaitTask(other.exchange(get(infoPath))).status, 200);
    }

    // "pair": 10 per minute per address, apart from "info", and kept over a server restart.
    void pairServesTenPerMinute() {
        QCOMPARE(routes().pairLimiter().capacity(), 10);
        const auto restart = [this](LoopbackClient &client) {
            QVERIFY(awaitTask(
                container_->get<ServerNotifier>().restartServerWith(QStringLiteral("Desk"), kPort)));
            client.disconnect();
        };
        std::unique_ptr<LoopbackClient> client;
        countToTheEdge(routes().pairLimiter(), post(pairPath, pairBody()), client, restart);
        if (QTest::currentTestFailed())
            return;
        if (!client)
            QSKIP("Every count saw a refill: the machine is too slow to send 11 requests within six seconds");
        QCOMPARE(awaitTask(client->exchange(get(infoPath))).status, 200);
    }

    // "hello" and "show" have no limiter: more requests than either limiter admits are all answered.
    void helloAndShowAreNotLimited() {
        LoopbackClient client(freshAddress());
        for (int i = 0; i < 61; ++i)
            QCOMPARE(awaitTask(client.exchange(post(helloPath, helloBody()))).status, 405);
        for (int i = 0; i < 11; ++i)
            QCOMPARE(awaitTask(client.exchange(post(showPath, {}))).status, 403);
    }

    // "hello" and "pair" read a body of up to 65,536 bytes, declared or sent in chunks.
    void bodyLimits_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString tooLarge = QStringLiteral("Request body too large");
        const QString incompatible = QStringLiteral("Incompatible application");
        for (const bool chunked : {false, true}) {
            const char *framing = chunked ? "chunked" : "declared";
            QTest::addRow("hello, %s, 65536", framing)
                << helloPath << helloBody() << qsizetype(65536) << chunked << 405 << incompatible;
            QTest::addRow("hello, %s, 65537", framing)
                << helloPath << helloBody() << qsizetype(65537) << chunked << 413 << tooLarge;
            QTest::addRow("pair, %s, 65536", framing)
                << pairPath << pairBody() << qsizetype(65536) << chunked << 405 << incompatible;
            QTest::addRow("pair, %s, 65537", framing)
                << pairPath << pairBody() << qsizetype(65537) << chunked << 413 << tooLarge;
        }
    }
    void bodyLimits() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(qsizetype, size);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        QFETCH(QString, message);
        LoopbackClient client(freshAddress());
        const Reply reply = awaitTask(client.exchange(post(path, paddedTo(body, size), chunked)));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.message, message);
    }
};

QTEST_GUILESS_MAIN(TestRouteLimits)
#include "tst_route_limits.moc"
