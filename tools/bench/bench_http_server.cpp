// Throughput of our HTTPS server on loopback: keep-alive JSON requests per second, then a 1 GiB upload
// through a route that drops every chunk, with the server's buffered bytes and the process RSS.
// Run inside scripts/netns; it binds and connects to 127.0.0.1 only.

#include "net/http/http_server.h"
#include "net/http/json_reply.h"
#include "net/security_context.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>

namespace {

qint64 statusKiB(const char *field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Reads one response off a blocking socket; returns its status, or -1.
int readReply(QSslSocket &socket, QByteArray &buffer) {
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray head = buffer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (buffer.size() >= end + 4 + length) {
                const int status = buffer.mid(9, 3).toInt();
                buffer.remove(0, end + 4 + length);
                return status;
            }
        }
        if (!socket.waitForReadyRead(20000))
            return -1;
        buffer += socket.readAll();
    }
}

bool connectTo(QSslSocket &socket, quint16 port) {
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket.waitForEncrypted(20000);
}

struct RequestRun {
    qint64 done = 0;
    qint64 failed = 0;
};

// Sends GET /info one after another on one keep-alive connection until count or the time is up.
RequestRun runRequests(quint16 port, qint64 count, qint64 limitMs) {
    RequestRun run;
    QSslSocket socket;
    if (!connectTo(socket, port)) {
        run.failed = 1;
        return run;
    }
    const QByteArray request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    while (run.done < count && clock.elapsed() < limitMs) {
        socket.write(request);
        if (readReply(socket, buffer) != 200) {
            ++run.failed;
            break;
        }
        ++run.done;
    }
    return run;
}

// Streams `total` bytes to POST /discard, keeping at most 1 MiB queued in the client.
bool runUpload(quint16 port, qint64 total) {
    QSslSocket socket;
    if (!connectTo(socket, port))
        return false;
    socket.write("POST /discard HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(total) +
                 "\r\n\r\n");
    const QByteArray block(256 * 1024, 'b');
    qint64 sent = 0;
    while (sent < total) {
        while (sent < total && socket.bytesToWrite() < 1024 * 1024) {
            const qint64 n = std::min<qint64>(block.size(), total - sent);
            socket.write(block.constData(), n);
            sent += n;
        }
        if (!socket.waitForBytesWritten(20000))
            return false;
    }
    QByteArray buffer;
    return readReply(socket, buffer) == 200;
}

// Runs work on a client thread while the server keeps the main loop; returns when it is done.
template <typename F> void onClientThread(F work) {
    QEventLoop loop;
    QThread *thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const StoredSecurityContext identity = generateSecurityContext();

    auto router = std::make_shared<Router>();
    router->get(QStringLiteral("/info"), [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
        co_return jsonReply(200, std::nullopt, std::nullopt,
                            Json{{"alias", "Bench Device"},
                                 {"version", "2.1"},
                                 {"deviceModel", "Workstation"},
                                 {"deviceType", "desktop"},
                                 {"fingerprint", "0123456789abcdef0123456789abcdef01234567"},
                                 {"port", 41291},
                                 {"protocol", "https"},
                                 {"address", request.clientAddress.toStdString()}});
    });
    router->post(QStringLiteral("/discard"), [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
        qint64 total = 0;
        while (auto chunk = co_await request.body->read(65536))
            total += chunk->size();
        co_return jsonReply(200, std::nullopt, std::nullopt, Json{{"bytes", total}});
    });

    HttpServer server(router, QSslCertificate(certificatePem(identity).toLatin1()),
                      QSslKey(privateKeyPem(identity).toLatin1(), QSsl::Rsa));
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.port();
    std::printf("server on 127.0.0.1:%u, bufferedBodyBytes %lld\n", port,
                static_cast<long long>(HttpServerLimits{}.bufferedBodyBytes));

    for (int connections : {1, 4}) {
        const qint64 perConnection = 20000 / connections;
        std::atomic<qint64> done{0};
        std::atomic<qint64> failed{0};
        QElapsedTimer clock;
        clock.start();
        onClientThread([&] {
            QList<QThread *> workers;
            for (int i = 0; i < connections; ++i)
                workers.append(QThread::create([&] {
                    const RequestRun run = runRequests(port, perConnection, 10000);
                    done += run.done;
                    failed += run.failed;
                }));
            for (QThread *worker : workers)
                worker->start();
            for (QThread *worker : workers) {
                worker->wait();
                delete worker;
            }
        });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        std::printf(
            "GET /info, %d keep-alive connection(s): %lld requests in %.2f s = %.0f req/s (%lld failed)\n",
            connections, static_cast<long long>(done.load()), seconds, double(done.load()) / seconds,
            static_cast<long long>(failed.load()));
    }

    const qint64 total = 1LL << 30;
    const qint64 rssBefore = statusKiB("VmRSS:");
    qint64 rssPeak = rssBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, statusKiB("VmRSS:")); });
    sampler.start(50);
    bool uploaded = false;
    QElapsedTimer clock;
    clock.start();
    onClientThread([&] { uploaded = runUpload(port, total); });
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    sampler.stop();
    std::printf("POST /discard 1 GiB: %s in %.2f s = %.0f MiB/s\n", uploaded ? "done" : "FAILED", seconds,
                double(total) / (1024.0 * 1024.0) / seconds);
    std::printf("  server peak buffered bytes per connection: %lld\n",
                static_cast<long long>(server.peakBufferedBytes()));
    std::printf("  process RSS before %lld KiB, peak while streaming %lld KiB (+%lld KiB, client included)\n",
                static_cast<long long>(rssBefore), static_cast<long long>(rssPeak),
                static_cast<long long>(rssPeak - rssBefore));
    server.close();
    return uploaded ? 0 : 1;
}
