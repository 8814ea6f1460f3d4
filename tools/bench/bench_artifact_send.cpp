// Artifact transfer benchmark, run by hand inside a network namespace: `scripts/netns bench_artifact_send
// [DIR]` (DIR: a scratch folder on a real disk; default a temporary one).
//
// A 1 GiB video artifact goes from the capture device's "capture-temp" to a complete record on the
// controller over TLS on loopback: the capture side's sender streams it from disk, the controller's receive
// pipeline writes, hashes and verifies it (digest, box walk, media probe) and commits it. Both sides run in
// this one process, so the memory figure is their sum. Beside it, the anchor: nginx receiving the same file
// by WebDAV PUT over TLS from curl, in the same namespace.

#include "bench_media.h"
#include "core/app_container.h"
#include "core/persistence_service.h"
#include "net/favorite_devices_notifier.h"
#include "net/peer/peer_http_clients.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "platform/media_probe.h"
#include "records/artifact_receive_pipeline.h"
#include "records/artifact_routes.h"
#include "records/artifact_transfer_service.h"
#include "records/records_notifier.h"
#include "support/await_task.h"
#include "support/test_container.h"
#include "webcam/protocol/tokens.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace {

constexpr quint16 controllerPort = 41490;
constexpr quint16 nginxPort = 41491;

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

void spinUntil(const std::function<bool()> &done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

double sendThroughTheApp(const QString &dir, const QString &big, qint64 size, const QString &sha256) {
    const QString session = hexId(0x51);
    const QString artifact = hexId(0xa1);
    const QString captureId = hexId(0xd1);
    const QString controllerId = hexId(0xc1);
    const QString leaseToken = newToken();

    QTemporaryDir controllerDir(dir + QStringLiteral("/controller-XXXXXX"));
    QTemporaryDir captureDir(dir + QStringLiteral("/capture-XXXXXX"));
    auto controller = makeTestContainer(controllerDir);
    auto capture = makeTestContainer(captureDir);
    LinuxMediaProbe probe{QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)};

    ArtifactTransferService &receiving = controller->get<ArtifactTransferService>();
    receiving.setUploadReceiver(std::make_shared<ArtifactReceivePipeline>(receiving, probe, false));
    installArtifactRoutes(*controller);
    if (!awaitTask(controller->get<ServerNotifier>().startServer(QStringLiteral("Phone"), controllerPort)))
        bench::fail("bench_artifact_send", "the controller's server did not start");
    awaitTask(controller->get<RecordsNotifier>().initialized());
    awaitTask(capture->get<RecordsNotifier>().initialized());
    FavoriteDevice paired;
    paired.id = captureId;
    paired.fingerprint = capture->get<SecurityContextNotifier>().state().certificateHash;
    paired.ip = QStringLiteral("127.0.0.1");
    paired.port = 41291;
    paired.alias = QStringLiteral("Desk cam");
    paired.pairId = controllerId;
    awaitTask(controller->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(paired));
    receiving.createReceivingLease(captureId, leaseToken, session);
    receiving.reserveLeaseArtifact(session, artifact);
    awaitTask(controller->get<RecordsNotifier>().createRecord(artifact, RecordKind::video,
                                                              CaptureQuality::standard, paired.fingerprint,
                                                              paired.alias, std::nullopt));

    ArtifactTransferService &sending = capture->get<ArtifactTransferService>();
    sending.openSendingLease(controllerId, leaseToken, session);
    sending.reserveLeaseArtifact(session, artifact);
    const QString captureTemp = capture->persistence().captureTempDirectory();
    QDir().mkpath(captureTemp);
    const QString source = QDir(captureTemp).filePath(QStringLiteral("clip.mp4"));
    if (!QFile::copy(big, source))
        bench::fail("bench_artifact_send", "could not place the recording in capture-temp");
    CaptureResult result;
    result.path = source;
    result.width = 1920;
    result.height = 1080;
    result.sizeBytes = size;
    result.sha256 = sha256;
    result.durationMs = 5000;
    Device to;
    to.ip = QStringLiteral("127.0.0.1");
    to.port = controllerPort;
    to.fingerprint = controller->get<SecurityContextNotifier>().state().certificateHash;
    to.alias = QStringLiteral("Phone");

    std::optional<ArtifactTransferStatus> last;
    std::optional<QString> code;
    ArtifactStatusCallback onStatus = [&](ArtifactTransferStatus s, double, bool,
                                          const std::optional<QString> &c) {
        last = s;
        code = c;
    };
    const qint64 hwmBefore = bench::statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    awaitTask(sending.stageCapturedArtifact(artifact, captureId, UtcTime::now(), to, RecordKind::video,
                                            result, onStatus, CaptureQuality::standard, session,
                                            std::nullopt));
    spinUntil([&] {
        return last == ArtifactTransferStatus::complete || last == ArtifactTransferStatus::failed ||
               last == ArtifactTransferStatus::canceled;
    });
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (last != ArtifactTransferStatus::complete) {
        std::fprintf(stderr, "the transfer ended %s (%s)\n", qPrintable(enumName(*last)),
                     qPrintable(code.value_or(QString())));
        bench::fail("bench_artifact_send", "the artifact did not arrive complete");
    }
    const RecordEntry record = *controller->get<RecordsNotifier>().recordById(artifact);
    if (record.status != RecordStatus::complete)
        bench::fail("bench_artifact_send", "the controller's record is not complete");
    std::printf("app: %.2f s, %.1f MiB/s (stage to complete, verification included); peak memory growth of "
                "both sides %lld KiB (VmHWM %lld -> %lld KiB)\n",
                seconds, size / seconds / 1048576.0, bench::statusKiB("VmHWM:") - hwmBefore, hwmBefore,
                bench::statusKiB("VmHWM:"));
    awaitTask(controller->get<ServerNotifier>().stopServer(true));
    return size / seconds;
}

double sendToNginx(const QString &dir, const QString &big, qint64 size) {
    const QString root = dir + QStringLiteral("/nginx");
    QDir().mkpath(root + QStringLiteral("/dav"));
    QDir().mkpath(root + QStringLiteral("/temp"));
    // nginx's worker may run as another user when started by root.
    for (const char *sub : {"/dav", "/temp"})
        QFile::setPermissions(root + QLatin1String(sub), QFileDevice::Permissions(0x7777));
    if (QProcess::execute(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                           "/CN=bench", "-keyout", root + "/key.pem", "-out", root + "/cert.pem"}) != 0)
        bench::fail("bench_artifact_send", "openssl could not make a certificate");
    QFile conf(root + QStringLiteral("/nginx.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("worker_processes 1;\ndaemon off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                              "events {}\nhttp {\n access_log off;\n client_body_temp_path %1/temp;\n"
                              " server {\n  listen 127.0.0.1:%2 ssl;\n  ssl_certificate %1/cert.pem;\n"
                              "  ssl_certificate_key %1/key.pem;\n  client_max_body_size 0;\n"
                              "  location / { root %1/dav; dav_methods PUT; }\n }\n}\n")
                   .arg(root)
                   .arg(nginxPort)
                   .toUtf8());
    conf.close();
    QProcess nginx;
    nginx.start(QStringLiteral("nginx"), {"-p", root, "-c", root + "/nginx.conf", "-e", root + "/error.log"});
    if (!nginx.waitForStarted())
        bench::fail("bench_artifact_send",
                    "nginx did not start (the anchor needs Debian's nginx: apt-get install nginx)");
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), nginxPort);
        if (probe.waitForConnected(100))
            break;
        QThread::msleep(50);
    }
    QElapsedTimer timer;
    timer.start();
    const int status = QProcess::execute(QStringLiteral("curl"),
                                         {"-sS", "-k", "-f", "-o", "/dev/null", "-T", big,
                                          QStringLiteral("https://127.0.0.1:%1/up.mp4").arg(nginxPort)});
    const double seconds = timer.nsecsElapsed() / 1e9;
    nginx.terminate();
    nginx.waitForFinished(5000);
    if (status != 0 || QFileInfo(root + QStringLiteral("/dav/up.mp4")).size() != size)
        bench::fail("bench_artifact_send", "nginx did not receive the whole file");
    std::printf("nginx WebDAV PUT over TLS (curl): %.2f s, %.1f MiB/s\n", seconds,
                size / seconds / 1048576.0);
    return size / seconds;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
    QDir().mkpath(dir);
    const QString big = QFileInfo::exists(dir + QStringLiteral("/big.mp4"))
                            ? dir + QStringLiteral("/big.mp4")
                            : bench::makeBigMp4(dir, qint64(1) << 30);
    const qint64 size = QFileInfo(big).size();
    const QString sha256 = sha256File(big);
    std::printf("artifact: %lld bytes\n", size);
    const double anchor = sendToNginx(dir, big, size);
    const double ours = sendThroughTheApp(dir, big, size, sha256);
    std::printf("ratio app / nginx: %.2f\n", ours / anchor);
    return 0;
}
