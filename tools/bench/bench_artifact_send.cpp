// Artifact transfer benchmark, run by hand as root (it makes network namespaces):
//   build/tools/bench/bench_artifact_send [DIR] [--rounds N]
// DIR: a scratch folder on a real disk (default a temporary one); a big.mp4 left there is reused.
//
// Two app processes (the tests' headless nodes), each in its own network namespace, joined by a veth
// pair: the capture device sends a 1 GiB video artifact from its "capture-temp" over TLS to the
// controller, whose receive pipeline writes, hashes and verifies it (digest, box walk, media probe) and
// commits it as a complete record. The time runs from staging to the capture side's "complete". Beside
// it, the anchor: nginx (Debian's package; scripts/deps --bench installs it) in the controller's namespace
// receiving the same file by WebDAV PUT over TLS from curl in the capture device's namespace, before and
// after each of the app's rounds. Memory: the growth of each process's peak resident size (VmHWM) during
// each transfer. With WEBCAM_CAPTURE_PROFILE=1 in the environment the nodes' stage profiles are printed at
// the end.
//
// Output lines:
//   "nginx WebDAV PUT ...": one anchor run: the plain PUT (nginx leaves the file in the page cache and
//     syncs nothing), and the durable anchor: that PUT plus an fdatasync of the received file, timed
//     together, which is what the app does before it commits (its file reaches the disk).
//   "app round N": one transfer through the app, with the peak memory growth of both nodes.
//   "ratio app / durable anchor" and "ratio app / plain PUT": the app's speed over the anchor's, each round
//     against the mean of the anchor runs just before and after it, the median over the rounds (1.0: as
//     fast as the anchor).
//   "controller memory growth": the largest growth of the controller's peak resident size over the rounds.

#include "bench_media.h"
#include "support/device_node.h"
#include "support/netns_pair.h"
#include "webcam/protocol/tokens.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <optional>
#include <unistd.h>

namespace {

constexpr const char *name = "bench_artifact_send";
constexpr quint16 nginxPort = 41491;
constexpr int transferTimeoutMs = 15 * 60 * 1000;

QString hexId(int n) {
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

QString sha256File(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

double mib(qint64 bytes, double seconds) {
    return bytes / seconds / 1048576.0;
}

qint64 peakKiB(DeviceNode &node) {
    return node.command("memory", "memory").value("hwmKiB", qint64(-1));
}

// nginx with WebDAV PUT over TLS in the controller's namespace.
class Nginx {
public:
    Nginx(const QString &dir, const NetnsPair &net) : root_(dir + QStringLiteral("/nginx")), net_(net) {
        QDir(root_).removeRecursively();
        QDir().mkpath(root_ + QStringLiteral("/dav"));
        QDir().mkpath(root_ + QStringLiteral("/temp"));
        // nginx's worker runs as another user when started by root.
        for (const char *sub : {"/dav", "/temp"})
            QFile::setPermissions(root_ + QLatin1String(sub), QFileDevice::Permissions(0x7777));
        QProcess openssl;
        openssl.setStandardOutputFile(QProcess::nullDevice());
        openssl.setStandardErrorFile(QProcess::nullDevice());
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=bench",
                       "-keyout", root_ + "/key.pem", "-out", root_ + "/cert.pem"});
        if (!openssl.waitForFinished() || openssl.exitCode() != 0)
            bench::fail(name, "openssl could not make a certificate");
        QFile conf(root_ + QStringLiteral("/nginx.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(
            QStringLiteral("worker_processes 1;\ndaemon off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                           "events {}\nhttp {\n access_log off;\n client_body_temp_path %1/temp;\n"
                           " server {\n  listen %3:%2 ssl;\n  ssl_certificate %1/cert.pem;\n"
                           "  ssl_certificate_key %1/key.pem;\n  client_max_body_size 0;\n"
                           "  location / { root %1/dav; dav_methods PUT; }\n }\n}\n")
                .arg(root_)
                .arg(nginxPort)
                .arg(NetnsPair::ipB())
                .toUtf8());
        conf.close();
        process_.start(QStringLiteral("ip"), {"netns", "exec", net.nsB(), "nginx", "-p", root_, "-c",
                                              root_ + "/nginx.conf", "-e", root_ + "/error.log"});
        if (!process_.waitForStarted() || process_.waitForFinished(300))
            bench::fail(
                name,
                "nginx did not start (the anchor needs Debian's nginx: scripts/deps --bench installs it)");
        for (int i = 0; i < 100; ++i) {
            if (QProcess::execute(QStringLiteral("ip"),
                                  {"netns", "exec", net.nsA(), "curl", "-s", "-k", "-o", "/dev/null",
                                   QStringLiteral("https://%1:%2/").arg(NetnsPair::ipB()).arg(nginxPort)}) ==
                0)
                return;
            QThread::msleep(50);
        }
        bench::fail(name, "nginx does not answer");
    }
    ~Nginx() { bench::stopProcess(process_); }

    struct PutTimes {
        double plain = 0;   // the PUT alone
        double durable = 0; // the PUT, then an fdatasync of the received file
    };

    // One PUT of the file, then the received file's fdatasync.
    PutTimes put(const QString &file, qint64 size) {
        QFile::remove(root_ + QStringLiteral("/dav/up.mp4"));
        QElapsedTimer timer;
        timer.start();
        const int status = QProcess::execute(
            QStringLiteral("ip"),
            {"netns", "exec", net_.nsA(), "curl", "-sS", "-k", "-f", "-o", "/dev/null", "-T", file,
             QStringLiteral("https://%1:%2/up.mp4").arg(NetnsPair::ipB()).arg(nginxPort)});
        const double seconds = timer.nsecsElapsed() / 1e9;
        const QString received = root_ + QStringLiteral("/dav/up.mp4");
        if (status != 0 || QFileInfo(received).size() != size)
            bench::fail(name, "nginx did not receive the whole file");
        const int fd = ::open(QFile::encodeName(received).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0)
            bench::fail(name, "the received file could not be synced");
        ::close(fd);
        return PutTimes{seconds, timer.nsecsElapsed() / 1e9};
    }

private:
    QString root_;
    const NetnsPair &net_;
    QProcess process_;
};

} // namespace

int main(int argc, char **argv) {
    // The nodes run headless, and like the tests never reach the machine's system bus.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumivex-bench-has-no-system-bus");
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rounds = 1;
    if (const qsizetype at = args.indexOf(QStringLiteral("--rounds")); at >= 0) {
        rounds = std::max(1, args.value(at + 1).toInt());
        args.remove(at, 2);
    }
    QTemporaryDir scratch;
    const QString dir = args.isEmpty() ? scratch.path() : QDir(args.first()).absolutePath();
    QDir().mkpath(dir);
    const QString big = QFileInfo::exists(dir + QStringLiteral("/big.mp4"))
                            ? dir + QStringLiteral("/big.mp4")
                            : bench::makeBigMp4(dir, qint64(1) << 30);
    const qint64 size = QFileInfo(big).size();
    const QString sha256 = sha256File(big); // also brings the file into the page cache for both senders
    std::printf("artifact: %lld bytes\n", size);

    // Static, so that a failure (bench::fail ends the process) still stops nginx and removes the
    // namespaces; the nodes end when their stdin closes.
    static std::optional<NetnsPair> netns;
    static std::optional<Nginx> nginx;
    netns.emplace(QStringLiteral("bsnd"));
    const NetnsPair &net = *netns;
    if (!net.ok())
        bench::fail(name, "could not make the network namespaces (run as root)");
    const QString nodes = dir + QStringLiteral("/nodes");
    QDir(nodes).removeRecursively();
    DeviceNode capture({net.nsA(), nodes + QStringLiteral("/capture"), QStringLiteral("Desk cam")});
    DeviceNode controller({net.nsB(), nodes + QStringLiteral("/controller"), QStringLiteral("Phone")});
    if (!capture.waitReady() || !controller.waitReady())
        bench::fail(name, "a node did not start");
    if (!pairDevices(controller, capture, NetnsPair::ipA()))
        bench::fail(name, "the nodes did not pair");
    const QString captureFingerprint = capture.fingerprint();
    const QString controllerFingerprint = controller.fingerprint();

    // Anchor and app take turns, so each app round has an anchor just before and just after it on a
    // machine whose load may change.
    nginx.emplace(dir, net);
    std::vector<double> anchors, durableAnchors;
    auto putAnchor = [&] {
        const Nginx::PutTimes times = nginx->put(big, size);
        anchors.push_back(times.plain);
        durableAnchors.push_back(times.durable);
        std::printf("nginx WebDAV PUT over TLS (curl), veth: %.2f s, %.1f MiB/s; with the file's fdatasync "
                    "(durable anchor): %.2f s, %.1f MiB/s\n",
                    times.plain, mib(size, times.plain), times.durable, mib(size, times.durable));
        std::fflush(stdout);
    };
    qint64 controllerGrowthKiB = 0;

    std::vector<double> ours;
    for (int round = 0; round < rounds; ++round) {
        putAnchor();
        const QString session = hexId(0x5100 + round);
        const QString artifact = hexId(0xa100 + round);
        const QByteArray lease = newToken().toUtf8();
        const Json expected = controller.command(QStringLiteral("bench-expect %1 %2 %3 %4")
                                                     .arg(captureFingerprint, session, artifact, lease)
                                                     .toUtf8(),
                                                 "bench-expect");
        if (!expected.value("ok", false))
            bench::fail(name, "the controller did not take the lease");
        const qint64 captureBefore = peakKiB(capture), controllerBefore = peakKiB(controller);
        QElapsedTimer timer;
        timer.start();
        const Json sent =
            capture.command(QStringLiteral("bench-send %1 %2 %3 %4 %5 %6")
                                .arg(controllerFingerprint, session, artifact, lease, big, sha256)
                                .toUtf8(),
                            "bench-send", transferTimeoutMs);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (sent.value("status", std::string()) != "complete") {
            std::fprintf(stderr, "the transfer ended: %s\n", sent.dump().c_str());
            bench::fail(name, "the artifact did not arrive complete");
        }
        ours.push_back(seconds);
        const qint64 captureAfter = peakKiB(capture), controllerAfter = peakKiB(controller);
        controllerGrowthKiB = std::max(controllerGrowthKiB, controllerAfter - controllerBefore);
        std::printf(
            "app round %d: %.2f s, %.1f MiB/s (stage to complete, verification included); peak memory "
            "growth: capture %lld KiB (VmHWM %lld -> %lld), controller %lld KiB (VmHWM %lld -> %lld)\n",
            round + 1, seconds, mib(size, seconds), captureAfter - captureBefore, captureBefore, captureAfter,
            controllerAfter - controllerBefore, controllerBefore, controllerAfter);
        std::fflush(stdout);
    }

    putAnchor();
    // Each round against the mean of its two anchors; the median of these ratios.
    auto report = [&](const char *what, const std::vector<double> &times) {
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size(); ++i)
            ratios.push_back((times[i] + times[i + 1]) / 2 / ours[i]);
        std::sort(ratios.begin(), ratios.end());
        const double anchor = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        const double appSeconds = std::accumulate(ours.begin(), ours.end(), 0.0) / double(ours.size());
        std::printf("ratio app / %s: %.2f (median of %zu rounds; means: app %.1f MiB/s, anchor %.1f MiB/s)\n",
                    what, ratios[ratios.size() / 2], ratios.size(), mib(size, appSeconds), mib(size, anchor));
    };
    report("durable anchor (nginx PUT + fdatasync)", durableAnchors);
    report("plain PUT (nginx)", anchors);
    std::printf("controller memory growth: %lld KiB (largest peak resident size growth of a round)\n",
                controllerGrowthKiB);
    // With WEBCAM_CAPTURE_PROFILE=1 the nodes log each stage's time and the writer's figures.
    if (qgetenv("WEBCAM_CAPTURE_PROFILE") == "1")
        for (DeviceNode *node : {&capture, &controller})
            for (const QString &line : node->log())
                if (line.contains(QLatin1String("] completed")) || line.contains(QLatin1String("] profile")))
                    std::printf("%s\n", qPrintable(line));
    nginx.reset();
    capture.quit();
    controller.quit();
    netns.reset();
    return 0;
}
