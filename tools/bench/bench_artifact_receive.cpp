// The controller's receipt of a 1 GiB video artifact, run by hand inside scripts/netns:
// `bench_artifact_receive [DIR]` (a scratch folder on a real disk; default a temporary one).
// A TLS client on its own thread streams the file from disk to our HTTPS server on 127.0.0.1, where the
// receive pipeline writes it through the writer worker into Records, verifies size, SHA-256, structure and
// probe, and commits the record complete. The anchor, in the same run: the same bytes POSTed to a route of
// the same server that only drops them (the plain HTTPS upload this machine manages through our server).
// Reports both throughputs, their ratio, the server's peak buffered bytes, and the process's RSS growth
// while streaming (client included).

#include "bench_media.h"
#include "core/app_container.h"
#include "core/frame_stats.h"
#include "core/local_device_info.h"
#include "core/persistence_service.h"
#include "core/startup.h"
#include "net/http/http_server.h"
#include "net/http/json_reply.h"
#include "net/security_context.h"
#include "platform/media_probe.h"
#include "records/artifact_receive_pipeline.h"
#include "records/artifact_transfer_service.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

const QString sessionId = QString(32, QLatin1Char('5'));
const QString artifactId = QString(32, QLatin1Char('a'));
const QString pairedId = QStringLiteral("bench-peer");
const QString leaseToken = QString(43, QLatin1Char('L'));
const QString mediaToken = QString(43, QLatin1Char('M'));

QString sha256Of(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        bench::fail("bench_artifact_receive", "cannot hash the source");
    return QString::fromLatin1(hash.result().toHex());
}

// Streams the file to path with at most 1 MiB queued in the client; true on a 200 reply.
bool upload(quint16 port, const QString &path, const QString &source) {
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(20000))
        return false;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    socket.write("POST " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: video/mp4\r\n" +
                 "x-webcam-upload-token: " + mediaToken.toLatin1() +
                 "\r\nContent-Length: " + QByteArray::number(file.size()) + "\r\n\r\n");
    QByteArray block(256 * 1024, Qt::Uninitialized);
    while (!file.atEnd()) {
        while (!file.atEnd() && socket.bytesToWrite() < 1024 * 1024) {
            const qint64 n = file.read(block.data(), block.size());
            if (n <= 0)
                return false;
            socket.write(block.constData(), n);
        }
        if (!socket.waitForBytesWritten(60000))
            return false;
    }
    QByteArray reply;
    while (!reply.contains("\r\n\r\n")) {
        if (!socket.waitForReadyRead(120000))
            return false;
        reply += socket.readAll();
    }
    return reply.startsWith("HTTP/1.1 200");
}

// Prints the final event of the content trace (its timings when profiling).
class PrintedTrace : public TransferTrace {
public:
    explicit PrintedTrace(Json fields) : fields_(std::move(fields)) {}
    void emitEvent(const QString &, const Json &) override {}
    void finish(const QString &event, const Json &extra) override {
        if (!done_ && fields_.value("scope", "") == "content")
            std::printf("content trace: %s %s\n", qPrintable(event), extra.dump().c_str());
        done_ = true;
    }

private:
    Json fields_;
    bool done_ = false;
};

struct Run {
    bool ok = false;
    double seconds = 0;
    qint64 rssGrowthKiB = 0;
};

// Runs the upload on a client thread while the main loop serves it, sampling the RSS meanwhile.
Run timedUpload(quint16 port, const QString &path, const QString &source) {
    Run run;
    const qint64 before = bench::statusKiB("VmRSS:");
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, bench::statusKiB("VmRSS:")); });
    sampler.start(20);
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QThread *thread = QThread::create([&] { run.ok = upload(port, path, source); });
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.rssGrowthKiB = peak - before;
    return run;
}

// The lease, the record and the prepared entry that a prepare of the artifact leaves on the controller.
QCoro::Task<> prepare(ArtifactTransferService &service, RecordsNotifier &records,
                      const ArtifactMediaDto &media) {
    const UtcTime capturedAt = UtcTime::fromMillis(1'760'000'000'000);
    service.createReceivingLease(pairedId, leaseToken, sessionId);
    service.reserveLeaseArtifact(sessionId, artifactId);
    co_await records.createRecord(artifactId, RecordKind::video, CaptureQuality::high,
                                  QString(40, QLatin1Char('c')), QStringLiteral("Bench"),
                                  QStringLiteral("Webcam"));
    RecordStatusFields fields{.capturedAt = capturedAt};
    co_await records.setRecordStatus(artifactId, RecordStatus::recording, fields);
    fields = {.capturedAt = capturedAt,
              .fileSize = media.sizeBytes,
              .sha256 = media.sha256,
              .width = media.width,
              .height = media.height,
              .durationMs = media.durationMs};
    co_await records.setRecordStatus(artifactId, RecordStatus::finalizing, fields);
    co_await records.setRecordStatus(artifactId, RecordStatus::awaitingTransfer, fields);
    auto entry = std::make_shared<IncomingArtifactEntry>();
    entry->sessionId = sessionId;
    entry->manifest =
        ArtifactManifestDto{artifactId, RecordKind::video, CaptureQuality::high, capturedAt, media};
    entry->mediaFileName = buildMediaFileName(QStringLiteral("Bench"), RecordKind::video, capturedAt);
    entry->mediaPath = resolveRecordPath(records.recordsRoot(), entry->mediaFileName);
    entry->mediaTokenHash = hashToken(mediaToken);
    service.reservedMediaNames().insert(entry->mediaFileName);
    service.incomingEntries().insert(compositeKey(sessionId, artifactId), entry);
}

QCoro::Task<int> run(QString dir) {
    const PersistenceLocations where{dir + QStringLiteral("/p.json"), dir + QStringLiteral("/support")};
    const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
    AppContainer::Overrides overrides;
    overrides.persistence = co_await initPersistence(where, generate);
    overrides.deviceRawInfo =
        std::make_shared<const LocalDeviceInfo>(LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
    AppContainer container(std::move(overrides));
    RecordsNotifier &records = container.get<RecordsNotifier>();
    co_await records.initialized();
    ArtifactTransferService &service = container.get<ArtifactTransferService>();
    LinuxMediaProbe probe(QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER));
    // With WEBCAM_CAPTURE_PROFILE=1 the upload's stage and worker timings are printed.
    ArtifactReceivePipeline pipeline(service, probe, captureProfilingEnabled());
    service.setTraceOpener([](const Json &fields) -> std::shared_ptr<TransferTrace> {
        return std::make_shared<PrintedTrace>(fields);
    });

    // LUMIVEX_BENCH_MIB sets a smaller size (for a run under valgrind, say).
    const qint64 mibWanted = qEnvironmentVariableIsSet("LUMIVEX_BENCH_MIB")
                                 ? qEnvironmentVariableIntValue("LUMIVEX_BENCH_MIB")
                                 : 1024;
    const QString source = bench::makeBigMp4(dir, mibWanted * 1024 * 1024);
    const ArtifactMediaDto media{
        QStringLiteral("video/mp4"), QFileInfo(source).size(), sha256Of(source), 1920, 1080, 5000};
    co_await prepare(service, records, media);

    auto router = std::make_shared<Router>();
    router->post(QStringLiteral("/discard"), [](HttpRequest &request) -> QCoro::Task<HttpResponse> {
        while (co_await request.body->read(65536)) {
        }
        co_return jsonReply(200, std::nullopt, std::nullopt, Json::object());
    });
    router->post(QStringLiteral("/upload"), [&pipeline](HttpRequest &request) -> QCoro::Task<HttpResponse> {
        const ArtifactRequestAuth auth{pairedId, leaseToken}; // named: see core/task_util.h
        const HttpResponse reply = co_await pipeline.receiveArtifactUpload(request, sessionId, artifactId,
                                                                           ArtifactContentKind::media, auth);
        if (reply.status != 200)
            std::printf("upload refused: %s\n", reply.body.constData());
        co_return reply;
    });
    const StoredSecurityContext identity = generateSecurityContext();
    HttpServer server(router, QSslCertificate(certificatePem(identity).toLatin1()),
                      QSslKey(privateKeyPem(identity).toLatin1(), QSsl::Rsa));
    server.listen(QHostAddress::LocalHost, 0);

    sha256Of(source); // the page cache holds the source for both runs
    const Run anchor = timedUpload(server.port(), QStringLiteral("/discard"), source);
    const Run received = timedUpload(server.port(), QStringLiteral("/upload"), source);
    const std::optional<RecordEntry> record = records.recordById(artifactId);
    const bool complete =
        received.ok && record && record->status == RecordStatus::complete &&
        sha256Of(resolveRecordPath(records.recordsRoot(), *record->mediaFileName)) == media.sha256;
    const double mib = double(media.sizeBytes) / (1024.0 * 1024.0);
    std::printf("%.0f MiB video, TLS on 127.0.0.1, source in the page cache\n", mib);
    std::printf("anchor, body dropped by the server: %s %.2f s = %.0f MiB/s, RSS +%lld KiB\n",
                anchor.ok ? "ok" : "FAILED", anchor.seconds, mib / anchor.seconds, anchor.rssGrowthKiB);
    std::printf(
        "receive pipeline into Records, verified and committed: %s %.2f s = %.0f MiB/s, RSS +%lld KiB\n",
        complete ? "complete" : "FAILED", received.seconds, mib / received.seconds, received.rssGrowthKiB);
    std::printf("ratio %.2f (goal >= 0.8 of a plain HTTPS upload); server peak buffered bytes %lld\n",
                anchor.seconds / received.seconds, server.peakBufferedBytes());
    server.close();
    co_return anchor.ok &&complete ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    return bench::runInScratch(argc, argv, "bench_artifact_receive", run);
}
