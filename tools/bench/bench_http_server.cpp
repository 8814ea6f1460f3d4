// Throughput of our HTTPS server on loopback. Run inside scripts/netns (as root: nginx's worker then runs as
// another user); it binds and connects to 127.0.0.1 only.
//
//   bench_http_server
//     Keep-alive JSON requests per second (GET /info, 1 and 4 connections, a client of our own), then a
//     1 GiB upload through a route that drops every chunk, with the server's buffered bytes and the RSS.
//
//   bench_http_server --h2load [--rounds N]
//     Small replies against the anchor, nginx (Debian's package; scripts/deps --bench installs it and
//     h2load): `h2load --h1 -n 20000 -c 1 -m 1` and the same with -c 8, against our server and against
//     nginx, in turns, N rounds (default 3). The route is this bench's GET /info: the app's device info
//     reply (JSON, about 220 bytes, no side effects) without the app's per-address rate limit, which would
//     answer 429 after a few dozen requests. nginx runs one worker with TLS over the very certificate and
//     RSA key our server uses, and serves a file holding the same body as a static reply. Lines:
//       "reply: ..."      the body size, and the bytes per reply (head + body) h2load saw from each server
//       "TLS: ..."        the protocol and cipher h2load negotiated with each (they must match)
//       "-c C round R: app A req/s, nginx B req/s, ratio A/B; CPU per request: app .. us, nginx .. us"
//                         one round; the CPU time (user + system) is the serving thread's for the app and the
//                         worker process's for nginx, a figure less shaken than the rate on a busy machine
//       "-c C: app ..., nginx ..., ratio ...; CPU ..."   medians of the rounds (ratio: of the rounds' ratios)
//
//   bench_http_server --h2load-app [--requests N]
//     Only our server under `h2load --h1 -n N -c 1 -m 1` (default 20000), for a profiler:
//       valgrind --tool=callgrind --toggle-collect='*serveUnderLoad*'
//           build-rel/tools/bench/bench_http_server --h2load-app --requests 5000

#include "bench_media.h"
#include "net/http/http_server.h"
#include "net/http/json_reply.h"
#include "net/security_context.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <optional>
#include <time.h>
#include <unistd.h>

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

// The device info reply of GET /info.
HttpResponse infoReply(const QString &clientAddress) {
    return jsonReply(200, std::nullopt, std::nullopt,
                     Json{{"alias", "Bench Device"},
                          {"version", "2.1"},
                          {"deviceModel", "Workstation"},
                          {"deviceType", "desktop"},
                          {"fingerprint", "0123456789abcdef0123456789abcdef01234567"},
                          {"port", 41291},
                          {"protocol", "https"},
                          {"address", clientAddress.toStdString()}});
}

constexpr const char *benchName = "bench_http_server";
constexpr quint16 nginxPort = 41492;

struct H2loadRun {
    double requestsPerSecond = 0;
    double cpuMicrosPerRequest = 0; // the server's CPU time (user + system) per request
    qint64 succeeded = 0;
    double bytesPerReply = 0;
    QString tls; // protocol and cipher
};

QString captured(const QString &text, const char *pattern) {
    return QRegularExpression(QLatin1String(pattern), QRegularExpression::MultilineOption)
        .match(text)
        .captured(1);
}

// CPU time (user + system) in microseconds of process pid, or of this thread when pid is 0.
double cpuMicros(qint64 pid) {
    if (pid == 0) {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1e6 /
           double(sysconf(_SC_CLK_TCK));
}

// Runs h2load against 127.0.0.1:port/info while this thread's event loop goes on serving; the server's CPU
// time is that of process serverPid, or of this thread when it is 0.
H2loadRun serveUnderLoad(quint16 port, qint64 requests, int clients, qint64 serverPid = 0) {
    const double cpuBefore = cpuMicros(serverPid);
    QProcess h2load;
    h2load.setProcessChannelMode(QProcess::MergedChannels);
    h2load.start(QStringLiteral("h2load"),
                 {"--h1", "-n", QString::number(requests), "-c", QString::number(clients), "-m", "1",
                  QStringLiteral("https://127.0.0.1:%1/info").arg(port)});
    if (!h2load.waitForStarted())
        bench::fail(benchName, "h2load did not start (scripts/deps --bench installs nghttp2-client)");
    QEventLoop loop;
    QObject::connect(&h2load, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(300000, &h2load, &QProcess::kill);
    if (h2load.state() != QProcess::NotRunning)
        loop.exec();
    const QString out = QString::fromUtf8(h2load.readAll());
    H2loadRun run;
    run.cpuMicrosPerRequest = (cpuMicros(serverPid) - cpuBefore) / double(requests);
    run.requestsPerSecond = captured(out, R"(^finished in [^,]+, ([0-9.]+) req/s)").toDouble();
    run.succeeded = captured(out, R"(^requests: .* (\d+) succeeded)").toLongLong();
    if (run.succeeded > 0)
        run.bytesPerReply =
            captured(out, R"(^traffic: .*\((\d+)\) total)").toDouble() / double(run.succeeded);
    run.tls = captured(out, R"(^TLS Protocol: (\S+))") + u' ' + captured(out, R"(^Cipher: (\S+))");
    if (run.succeeded != requests) {
        std::fprintf(stderr, "%s\n", qPrintable(out));
        bench::fail(benchName, "h2load did not get every reply");
    }
    return run;
}

// nginx with one worker serving `body` as a static file at /info over TLS with our certificate and key.
class Nginx {
public:
    Nginx(const QString &root, const StoredSecurityContext &identity, const QByteArray &body) : root_(root) {
        QDir().mkpath(root_ + QStringLiteral("/www"));
        QDir().mkpath(root_ + QStringLiteral("/temp"));
        write(QStringLiteral("/cert.pem"), certificatePem(identity).toLatin1());
        write(QStringLiteral("/key.pem"), privateKeyPem(identity).toLatin1());
        write(QStringLiteral("/www/info"), body);
        // nginx's worker runs as another user when started by root.
        for (const QString &sub : {QString(), QStringLiteral("/www"), QStringLiteral("/www/info")})
            QFile::setPermissions(root_ + sub, QFileDevice::Permissions(0x7555));
        write(QStringLiteral("/nginx.conf"),
              QStringLiteral(
                  "worker_processes 1;\ndaemon off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                  "events {}\nhttp {\n access_log off;\n keepalive_requests 1000000;\n"
                  " client_body_temp_path %1/temp;\n proxy_temp_path %1/temp;\n"
                  " fastcgi_temp_path %1/temp;\n uwsgi_temp_path %1/temp;\n scgi_temp_path %1/temp;\n"
                  " server {\n  listen 127.0.0.1:%2 ssl;\n  ssl_certificate %1/cert.pem;\n"
                  "  ssl_certificate_key %1/key.pem;\n  ssl_protocols TLSv1.2 TLSv1.3;\n"
                  "  ssl_prefer_server_ciphers on;\n"
                  "  location = /info { root %1/www; default_type application/json; }\n }\n}\n")
                  .arg(root_)
                  .arg(nginxPort)
                  .toUtf8());
        process_.start(QStringLiteral("nginx"), {"-p", root_, "-c", root_ + QStringLiteral("/nginx.conf"),
                                                 "-e", root_ + QStringLiteral("/error.log")});
        if (!process_.waitForStarted() || process_.waitForFinished(300))
            bench::fail(
                benchName,
                "nginx did not start (the anchor needs Debian's nginx: scripts/deps --bench installs it)");
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, nginxPort);
            if (probe.waitForConnected(100))
                return;
            QThread::msleep(50);
        }
        bench::fail(benchName, "nginx does not answer");
    }
    ~Nginx() { bench::stopProcess(process_); }

    // The one worker process, which serves every connection.
    qint64 workerPid() const {
        const qint64 master = process_.processId();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        return children.readAll().trimmed().split(' ').value(0).toLongLong();
    }

private:
    void write(const QString &name, const QByteArray &bytes) {
        QFile file(root_ + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            bench::fail(benchName, "could not write nginx's files");
    }

    QString root_;
    QProcess process_;
};

void compareWithNginx(quint16 port, const StoredSecurityContext &identity, int rounds) {
    // Static, so that a failure (bench::fail ends the process) still stops nginx.
    static QTemporaryDir dir;
    static std::optional<Nginx> nginx;
    const QByteArray body = infoReply(QStringLiteral("127.0.0.1")).body;
    nginx.emplace(dir.path(), identity, body);
    const qint64 worker = nginx->workerPid();
    if (worker <= 0)
        bench::fail(benchName, "nginx's worker process was not found");
    constexpr qint64 requests = 20000;
    bool reported = false;
    for (int clients : {1, 8}) {
        QList<double> app, anchor, ratios, appCpu, anchorCpu;
        for (int round = 1; round <= rounds; ++round) {
            const H2loadRun theirs = serveUnderLoad(nginxPort, requests, clients, worker);
            const H2loadRun ours = serveUnderLoad(port, requests, clients);
            if (!reported) {
                reported = true;
                std::printf(
                    "reply: body %lld bytes; per reply with its head: app %.0f bytes, nginx %.0f bytes\n",
                    static_cast<long long>(body.size()), ours.bytesPerReply, theirs.bytesPerReply);
                std::printf("TLS: app %s, nginx %s%s\n", qPrintable(ours.tls), qPrintable(theirs.tls),
                            ours.tls == theirs.tls ? "" : " (DIFFERENT)");
            }
            app.append(ours.requestsPerSecond);
            anchor.append(theirs.requestsPerSecond);
            ratios.append(ours.requestsPerSecond / theirs.requestsPerSecond);
            appCpu.append(ours.cpuMicrosPerRequest);
            anchorCpu.append(theirs.cpuMicrosPerRequest);
            std::printf(
                "-c %d round %d: app %.0f req/s, nginx %.0f req/s, ratio %.2f; CPU per request: app %.1f us, "
                "nginx %.1f us\n",
                clients, round, ours.requestsPerSecond, theirs.requestsPerSecond, ratios.last(),
                appCpu.last(), anchorCpu.last());
            std::fflush(stdout);
        }
        std::printf(
            "-c %d: app %.0f req/s, nginx %.0f req/s (medians of %d rounds), ratio %.2f; CPU per request: "
            "app %.1f us, nginx %.1f us\n",
            clients, bench::percentile(app, 0.5), bench::percentile(anchor, 0.5), rounds,
            bench::percentile(ratios, 0.5), bench::percentile(appCpu, 0.5),
            bench::percentile(anchorCpu, 0.5));
        std::fflush(stdout);
    }
    nginx.reset();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const StoredSecurityContext identity = generateSecurityContext();

    auto router = std::make_shared<Router>();
    router->get(QStringLiteral("/info"), [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
        co_return infoReply(request.clientAddress);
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
    const QStringList args = app.arguments();
    const auto option = [&](const QString &name, int fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    if (args.contains(QStringLiteral("--h2load"))) {
        compareWithNginx(port, identity, std::max(1, option(QStringLiteral("--rounds"), 3)));
        return 0;
    }
    if (args.contains(QStringLiteral("--h2load-app"))) {
        const int requests = std::max(1, option(QStringLiteral("--requests"), 20000));
        const H2loadRun run = serveUnderLoad(port, requests, 1);
        std::printf("app, h2load -c 1: %d requests, %.0f req/s, CPU per request %.1f us (%s)\n", requests,
                    run.requestsPerSecond, run.cpuMicrosPerRequest, qPrintable(run.tls));
        return 0;
    }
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
