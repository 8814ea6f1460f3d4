// The capture device's sender: staged captures reach a running controller intact; failed sends end with
// the status, retry flag and code the controller's answers call for; the status poll ends the artifact
// when the controller reports it complete or canceled, and asks again for a retry.

#include "media_fixtures.h"
#include "net/http/json_reply.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_clients.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "platform/media_probe.h"
#include "records/artifact_receive_pipeline.h"
#include "records/artifact_routes.h"
#include "records_test_support.h"
#include "support/fake_peer_server.h"
#include "transfer_test_support.h"
#include "webcam/protocol/tokens.h"
#include "webcam/session/transfer_trace_adapter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

using namespace media_fixtures;
using namespace transfer_test;

namespace {

constexpr quint16 kPort = 41473; // apart from the ports of the other server tests

// Used on both sides: the capture device's sending lease and the controller's receiving lease are
// opened for this id, and outgoing entries and poll timers are looked up by compositeKey(session,
// artifactId).
const QString session = hexId(0x5d);
const QString controllerId = hexId(0xc1); // the capture device's id for the controller
const QString peerId = hexId(0xd1);       // the controller's id for the capture device

// Lowercase hex, the form CaptureResult::sha256 is filled with, so digests of files and of bytes
// in memory can be compared as strings.
QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One call of the artifact's status callback, kept in order of arrival. An absent code matters:
// sendFailures tells a requeue after a failure from other awaitingTransfer reports by whether a
// code is there.
struct StatusReport {
    ArtifactTransferStatus status;
    double progress;
    bool retry;
    std::optional<QString> code;
};

// The capture device: its own container, identity and peer clients (over a pin store whose clock the test
// moves), a transfer service whose retry waits return at once, and its reports.
struct CaptureSide {
    // Declared before the container so that it is destroyed after it: the container works in this
    // folder until its own destructor has run.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    // In microseconds. The pin store reads it through a lambda that holds this object's address,
    // so a CaptureSide must stay where it was built; adding to the field is enough to age the
    // pins.
    int64_t pinClockUs = 1'000'000'000;
    std::shared_ptr<PeerFingerprintStore> pins =
        std::make_shared<PeerFingerprintStore>([this] { return pinClockUs; });
    // Built in the constructor body, because it needs the security state that the container holds.
    std::unique_ptr<PeerHttpClients> clients;
    LinuxMediaProbe probe{QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)};
    // The pauses the service asked for, in order. None is really waited out, so a test checks
    // retry timing by comparing this list.
    QList<std::chrono::milliseconds> waits;
    // The service's idea of now. It stands still unless a test sets ticking or moves it by hand,
    // which is how a lease is made to expire without waiting.
    UtcTime clock = UtcTime::fromMillis(1'760'000'000'000);
    bool ticking = false; // every reading of the clock moves it 10 ms on
    // Runs parallel to reports: both are appended in the same callback, so index i of one belongs
    // to index i of the other.
    QList<UtcTime> reportedAt;
    QList<TraceEvent> traces;
    QList<StatusReport> reports;
    // With file steps of the test's own: a records store of its own over the container's folders.
    std::unique_ptr<RecordsNotifier> ownRecords;
    std::unique_ptr<ArtifactTransferService> service;
    // The constructor opens the sending lease with this token and ControllerSide creates its
    // receiving lease with the same one, so the two leases match.
    const QString leaseToken = newToken();

    // The order counts. ownRecords has to be set before the dependencies are gathered, because
    // records() decides at the call which store it returns; the clients must exist before their
    // raw pointer is taken; and the records are initialized before the lease is opened and a test
    // can stage anything.
    explicit CaptureSide(std::shared_ptr<FileSyncOps> fileOps = nullptr) {
        AppContainer &c = *container;
        // Without file steps of its own the test uses the container's records store. With them, a
        // second store works on the same two folders, and the service, records() and the checks
        // all go to that one.
        if (fileOps)
            ownRecords = std::make_unique<RecordsNotifier>(
                RecordsNotifier::Options{.recordsRoot = c.persistence().recordsDirectory(),
                                         .captureTempDirectory = c.persistence().captureTempDirectory(),
                                         .fileOps = std::move(fileOps)});
        clients = std::make_unique<PeerHttpClients>(c.get<SecurityContextNotifier>().state(), pins);
        ArtifactTransferService::Dependencies deps{c.get<KeepAwake>(),
                                                   c.get<TransferProgressNotifier>(),
                                                   c.get<FavoriteDevicesNotifier>(),
                                                   records(),
                                                   c.persistence(),
                                                   clients.get(),
                                                   &c.get<SecurityContextNotifier>()};
        ArtifactTransferService::Options options;
        // While ticking, the clock moves before it is returned: the first reading is 10 ms past
        // the start value, the second 20 ms. The number of readings thus sets how much time seems
        // to pass.
        options.clock = [this] {
            if (ticking)
                clock = clock.addMillis(10);
            return clock;
        };
        options.traceOpener = [this](const Json &fields) -> std::shared_ptr<TransferTrace> {
            return std::make_shared<RecordingTrace>(fields, traces);
        };
        // Notes the delay and finishes without suspending, so a send that is retried twice after 2
        // s each leaves two entries in waits and costs no test time.
        options.wait = [this](std::chrono::milliseconds delay) -> QCoro::Task<> {
            waits.append(delay);
            co_return;
        };
        // The probe is a member of this object, so the shared pointer gets a deleter that does
        // nothing; the default one would delete memory that was not allocated on its own.
        options.mediaProbe = std::shared_ptr<MediaProbe>(&probe, [](MediaProbe *) {});
        service = std::make_unique<ArtifactTransferService>(deps, options);
        awaitTask(records().initialized());
        svc().openSendingLease(controllerId, leaseToken, session);
    }
    // The service goes first: it was given the clients as a raw pointer, and its callbacks write
    // to the lists here. Resetting both by hand also ends them before the records store, the probe
    // and the container are destroyed.
    ~CaptureSide() {
        service.reset();
        clients.reset();
    }

    ArtifactTransferService &svc() { return *service; }
    RecordsNotifier &records() { return ownRecords ? *ownRecords : container->get<RecordsNotifier>(); }
    QString fingerprint() { return container->get<SecurityContextNotifier>().state().certificateHash; }
    QString captureTemp() { return container->persistence().captureTempDirectory(); }

    // Writes the bytes to the capture-temp folder and describes them. Size and digest are computed
    // from the bytes, while width, height and duration are taken on the caller's word. Tests make
    // a capture that contradicts its file by changing the result afterwards, such as sizeBytes + 1
    // or a width of 641 for a 640-pixel picture.
    CaptureResult writeCapture(const QString &name, const QByteArray &bytes, qint64 width, qint64 height,
                               std::optional<qint64> durationMs = std::nullopt) {
        CaptureResult result;
        result.path = QDir(captureTemp()).filePath(name);
        QDir().mkpath(captureTemp());
        QFile file(result.path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        result.width = width;
        result.height = height;
        result.sizeBytes = bytes.size();
        result.sha256 = sha256Of(bytes);
        result.durationMs = durationMs;
        return result;
    }

    // Reserves the id in the session's lease and then hands the capture over. It returns when
    // staging is done, which need not be the end of the send, so callers go on to spin until
    // settled().
    void stage(const QString &artifactId, RecordKind kind, const CaptureResult &capture, const Device &to) {
        svc().reserveLeaseArtifact(session, artifactId);
        ArtifactStatusCallback onStatus = [this](ArtifactTransferStatus s, double p, bool r,
                                                 const std::optional<QString> &code) {
            reports.append({s, p, r, code});
            // Reads the field itself and not options.clock, so that noting the time of a report
            // does not push a ticking clock further.
            reportedAt.append(clock);
        };
        awaitTask(svc().stageCapturedArtifact(artifactId, peerId, UtcTime::fromMillis(1'760'000'000'000), to,
                                              kind, capture, onStatus, CaptureQuality::standard, session,
                                              QStringLiteral("Front camera")));
    }
    // Null when there is no such entry, a case settled() relies on. The shared pointer lets a test
    // go on reading the entry's flags and paths whatever happens to it in the service.
    std::shared_ptr<OutgoingArtifactEntry> entry(const QString &artifactId) {
        return svc().outgoingEntries().find(compositeKey(session, artifactId));
    }
    // The sender has stopped and the artifact is complete, failed or canceled.
    bool settled(const QString &artifactId) {
        // A failed status is not enough while the sender still runs, since more attempts may
        // follow. The check for an empty list also protects the call of last() below, which needs
        // at least one report.
        if (svc().isSenderRunning(session) || reports.isEmpty())
            return false;
        const ArtifactTransferStatus last = reports.last().status;
        return last == ArtifactTransferStatus::complete || last == ArtifactTransferStatus::failed ||
               last == ArtifactTransferStatus::canceled || !entry(artifactId);
    }
};

// A running controller paired with the capture device, with a receiving lease for the session and the
// app's receive pipeline (the Linux media probe beside it).
struct ControllerSide {
    // As on the capture side, the folder is declared ahead of the container so that it outlives
    // it.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    LinuxMediaProbe probe{QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)};

    // Routes go in before the server starts, so it never listens without them. The favorite ties
    // the capture device's certificate to peerId, and the receiving lease is then created for that
    // same peerId.
    ControllerSide(CaptureSide &capture) {
        ArtifactTransferService &service = svc();
        // As the session coordinator does in the app.
        wireTransferTraces(*container);
        installArtifactRoutes(*container, {},
                              std::make_shared<ArtifactReceivePipeline>(service, probe, false));
        // QVERIFY would only return from this constructor and let the test run on without a
        // server; qFatal ends the program at the real cause.
        if (!awaitTask(container->get<ServerNotifier>().startServer(QStringLiteral("Phone"), kPort)))
            qFatal("the controller's server did not start");
        awaitTask(records().initialized());
        // The two ids are seen from the controller: id is what it calls the capture device, and
        // pairId is what the capture device calls it. The fingerprint is that of the capture
        // device's own certificate.
        FavoriteDevice device;
        device.id = peerId;
        device.fingerprint = capture.fingerprint();
        device.ip = QStringLiteral("127.0.0.1");
        device.port = 41291;
        device.alias = QStringLiteral("Desk cam");
        device.pairId = controllerId;
        awaitTask(container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(device));
        service.createReceivingLease(peerId, capture.leaseToken, session);
    }
    // Waits for the server to stop while the container is still alive. Each data row builds a new
    // ControllerSide on the same kPort, so the port has to be given up before the next one starts.
    ~ControllerSide() { awaitTask(container->get<ServerNotifier>().stopServer(true)); }

    ArtifactTransferService &svc() { return container->get<ArtifactTransferService>(); }
    RecordsNotifier &records() { return container->get<RecordsNotifier>(); }
    // The controller as the capture device addresses it. The fingerprint is taken from the
    // controller's running security context, so it matches the certificate of this very container.
    Device device() {
        Device d;
        d.ip = QStringLiteral("127.0.0.1");
        d.port = kPort;
        d.fingerprint = container->get<SecurityContextNotifier>().state().certificateHash;
        d.alias = QStringLiteral("Phone");
        return d;
    }
    // What the controller does before it sends a capture command.
    void expect(const QString &artifactId, RecordKind kind, const CaptureSide &capture) {
        // Must come before the capture is staged: the id is reserved in the receiving lease and
        // the record the media will complete is created. The const_cast is there because
        // fingerprint() is not declared const; the objects the tests pass are not const
        // themselves.
        svc().reserveLeaseArtifact(session, artifactId);
        awaitTask(records().createRecord(artifactId, kind, CaptureQuality::standard,
                                         const_cast<CaptureSide &>(capture).fingerprint(),
                                         QStringLiteral("Desk cam"), std::nullopt));
    }
};

// A whole HTTP/1.1 response as raw bytes. Content-Length is counted from the body, so
// httpReply(500, "oops") announces 4 bytes; the reason phrase is a mere filler.
QByteArray httpReply(int status, const QByteArray &body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}
// The controller's error form, with the code as message too: codeReply(413, "rate-limited") has
// the body {"message":"rate-limited","code":"rate-limited"}. The code is put in unescaped, so it
// must not hold quotes or backslashes.
QByteArray codeReply(int status, const char *code) {
    return httpReply(status, QByteArray("{\"message\":\"") + code + "\",\"code\":\"" + code + "\"}");
}
// Progress is 0.0 in each of these replies, even for "complete", so a progress of 1.0 seen by a
// test comes from the sender and not from the answer.
QByteArray statusReply(const QString &artifactId, const char *status, bool retry = false) {
    return httpReply(
        200, QByteArray::fromStdString(
                 encodeTransferStatus({artifactId, QString::fromLatin1(status), 0.0, retry, std::nullopt})
                     .dump()));
}
// Committed media is marked true and carries no token; otherwise it is marked false and gets a
// fresh one. The poster is left out unless asked for. Two calls for the same artifact therefore
// differ in their tokens.
QByteArray prepareReply(const QString &artifactId, bool committed = false, bool poster = false) {
    PrepareResponseDto reply;
    reply.artifactId = artifactId;
    reply.media = committed ? PreparedContentDto{true, std::nullopt} : PreparedContentDto{false, newToken()};
    if (poster)
        reply.poster = PreparedContentDto{false, newToken()};
    return httpReply(200, QByteArray::fromStdString(encodePrepareResponse(reply).dump()));
}

// The last path segment of a request to the fake controller: "prepare", "media", "poster" or the id.
QByteArray routeOf(const FakePeerServer::Request &request) {
    // The request line is split at spaces into method, path and version, and value(1) is the path.
    // A status poll "GET .../artifacts/<id> HTTP/1.1" gives the id. Without a second word the
    // result is empty, as value() then returns an empty array.
    const QByteArray path = request.requestLine().split(' ').value(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

// Drives the sending service from three sides. The first tests run it against a ControllerSide
// with the app's real receive pipeline; the durability test calls the copy to the records directly
// and sends nothing; the rest use a FakePeerServer with canned answers, so that refusals, silence
// and a wrong certificate can be produced at will. The usual path is to stage a capture, spin
// until settled(), and compare the reports with the lease item, the outgoing entry, the poll timer
// and the files on disk, which have to agree.
class ArtifactSendingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // GStreamer has to be initialized once before the tests build pipelines for their sample
    // videos; it accepts null in place of the command line.
    void initTestCase() { gst_init(nullptr, nullptr); }

    void capturesArriveComplete_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("localCopy");
        QTest::newRow("photo") << false << false;
        QTest::newRow("video with poster") << true << false;
        QTest::newRow("photo, local copy kept") << false << true;
        QTest::newRow("video, local copy kept") << true << true;
    }
    // Sends a real picture or clip to a real controller and follows it to both ends: the bytes in
    // the controller's records, and what the capture device keeps or deletes.
    void capturesArriveComplete() {
        QFETCH(bool, video);
        QFETCH(bool, localCopy);
        CaptureSide capture;
        // Declared after capture and so destroyed first: the server is stopped while the sender's
        // side still exists.
        ControllerSide controller(capture);
        // Has to be stored before the capture is staged, since staging is when the copy is made
        // and the file to send is chosen.
        capture.container->persistence().storeKeepLocalCopies(localCopy);
        const QString id = hexId(video ? 0xb2 : 0xb1);
        const RecordKind kind = video ? RecordKind::video : RecordKind::photo;
        controller.expect(id, kind, capture);

        CaptureResult result;
        QByteArray media;
        QByteArray poster;
        if (video) {
            const QString made = capture.dir.filePath(QStringLiteral("made.mp4"));
            QVERIFY(runPipeline(mp4Pipeline(videoBranch(320, 240, 30)), made));
            media = readAll(made);
            result = capture.writeCapture(QStringLiteral("clip.mp4"), media, 320, 240, 2000);
            poster = jpeg(320, 240);
            // The poster hangs on the video's result as a capture of its own, with its own path,
            // size and digest.
            result.poster = std::make_shared<CaptureResult>(
                capture.writeCapture(QStringLiteral("clip.jpg"), poster, 320, 240));
        } else {
            media = jpeg(1280, 720);
            result = capture.writeCapture(QStringLiteral("shot.jpg"), media, 1280, 720);
        }
        capture.stage(id, kind, result, controller.device());
        QVERIFY(spinUntil([&] { return capture.settled(id); }, std::chrono::seconds(60)));

        QCOMPARE(capture.reports.last().status, ArtifactTransferStatus::complete);
        QCOMPARE(capture.reports.last().progress, 1.0);
        // No pause was asked for, which means the first attempt succeeded; a retry would have left
        // an entry here.
        QVERIFY(capture.waits.isEmpty());
        // The progress between start and end is reported at most every 100 ms (this clock stands still).
        for (const StatusReport &report : capture.reports)
            if (report.status == ArtifactTransferStatus::transferring)
                QVERIFY(report.progress == 0.0 || report.progress == 1.0);

        const RecordEntry record = *controller.records().recordById(id);
        QCOMPARE(record.status, RecordStatus::complete);
        const QString root = controller.records().recordsRoot();
        // Compared with the bytes kept in memory, because the capture-temp file they were written
        // to is gone by now.
        QCOMPARE(sha256Of(readAll(QDir(root).filePath(*record.mediaFileName))), sha256Of(media));
        if (video)
            QCOMPARE(sha256Of(readAll(QDir(root).filePath(*record.posterFileName))), sha256Of(poster));

        // A finished artifact stays in the lease's items with its final status but leaves
        // activeIds.
        const ArtifactTransferLease lease = *capture.svc().leaseFor(session);
        QCOMPARE(lease.items.value(id).status, ArtifactTransferStatus::complete);
        QVERIFY(!lease.activeIds.contains(id));
        const auto entry = capture.entry(id);
        QVERIFY(entry->completed);
        QCOMPARE(entry->sentFromRecords, localCopy);
        QVERIFY(!QFile::exists(entry->manifestPath));
        // The capture-temp files are gone either way; a local copy stays in this device's records.
        QVERIFY(!QFile::exists(result.path));
        if (localCopy) {
            const RecordEntry own = *capture.records().recordById(id);
            QCOMPARE(own.status, RecordStatus::complete);
            QCOMPARE(own.captureAlias, capture.container->persistence().readDeviceName());
            // The file that was sent is the copy in the records, so it must still be there after
            // the send, unlike the capture-temp file.
            QCOMPARE(entry->mediaPath, QDir(capture.records().recordsRoot()).filePath(*own.mediaFileName));
            QCOMPARE(sha256Of(readAll(entry->mediaPath)), sha256Of(media));
            QCOMPARE(entry->posterPath.has_value(), video);
        } else {
            QVERIFY(!capture.records().recordById(id));
        }
    }

    // Wrong dimensions make the copy to the records fail. That must not stop the send, which falls
    // back to the capture-temp file.
    void localCopyThatFailsSendsTheCapture() {
        CaptureSide capture;
        ControllerSide controller(capture);
        capture.container->persistence().storeKeepLocalCopies(true);
        const QString id = hexId(0xb3);
        controller.expect(id, RecordKind::photo, capture);
        const QByteArray media = jpeg(640, 480);
        CaptureResult result = capture.writeCapture(QStringLiteral("shot.jpg"), media, 640, 480);
        // The copy's own check fails (the probe sees 640 × 480), the controller is told the truth later.
        result.width = 641;
        // The checks up to the spin need no waiting: the attempt to copy is over when staging
        // returns, and the entry already names the file chosen.
        capture.stage(id, RecordKind::photo, result, controller.device());
        QCOMPARE(capture.records().recordById(id)->status, RecordStatus::failed);
        QCOMPARE(capture.records().recordById(id)->errorCode, QStringLiteral("capture-write-failed"));
        const auto entry = capture.entry(id);
        // The fallback: the entry is marked as not sent from the records and still points to the
        // original capture.
        QVERIFY(!entry->sentFromRecords);
        QCOMPARE(entry->mediaPath, result.path);
        // The refused copy must not be left behind in the records folder, though a failed record
        // of it remains.
        QVERIFY(QDir(capture.records().recordsRoot())
                    .entryList({QStringLiteral("*.jpg")}, QDir::Files)
                    .isEmpty());
        QVERIFY(spinUntil([&] { return capture.settled(id); }, std::chrono::seconds(60)));
        // The controller's probe refuses the width as well: invalid media is not retried.
        QCOMPARE(capture.reports.last().status, ArtifactTransferStatus::failed);
        QCOMPARE(capture.reports.last().code, QStringLiteral("invalid-media"));
        QVERIFY(!capture.reports.last().retry);
    }

    // A kept copy reaches disk before the record that names it: the copy written and synced, renamed into
    // place, its folder synced, and only then the metadata. A copy whose folder cannot be synced leaves
    // no file in the records and the capture where it was.
    void localCopyIsDurableBeforeItsRecord_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("failAt"); // {root}: the records folder's name
        QTest::newRow("photo") << false << "";
        QTest::newRow("video with poster") << true << "";
        QTest::newRow("photo, folder sync fails") << false << "fsync folder {root}";
    }
    // Calls commitCaptureToRecords itself, so no send mixes its file steps with those of the copy,
    // and compares the recorded steps with the order expected.
    void localCopyIsDurableBeforeItsRecord() {
        QFETCH(bool, video);
        QFETCH(QString, failAt);
        auto ops = std::make_shared<records_test::RecordingFileOps>();
        CaptureSide capture(ops);
        const QString root = capture.records().recordsRoot();
        // Set only now, after the records store has been initialized, so that just the commit can
        // be hit. With a folder named "records" the text becomes "fsync folder records". replace()
        // changes the local failAt too, but an empty one stays empty, which the branch below
        // depends on.
        ops->failAt = failAt.replace(QStringLiteral("{root}"), QFileInfo(root).fileName());
        const QString id = hexId(video ? 0xc2 : 0xc1);
        const RecordKind kind = video ? RecordKind::video : RecordKind::photo;
        CaptureResult result;
        if (video) {
            const QString made = capture.dir.filePath(QStringLiteral("made.mp4"));
            QVERIFY(runPipeline(mp4Pipeline(videoBranch(320, 240, 30)), made));
            result = capture.writeCapture(QStringLiteral("clip.mp4"), readAll(made), 320, 240, 2000);
            result.poster = std::make_shared<CaptureResult>(
                capture.writeCapture(QStringLiteral("clip.jpg"), jpeg(320, 240), 320, 240));
        } else {
            result = capture.writeCapture(QStringLiteral("shot.jpg"), jpeg(640, 480), 640, 480);
        }
        // An exception from the commit is turned into its text, so one comparison covers both
        // outcomes and the checks below still run after a failure.
        QString outcome = QStringLiteral("ok");
        try {
            awaitTask(capture.svc().commitCaptureToRecords(id, capture.clock, kind, result,
                                                           CaptureQuality::standard, std::nullopt),
                      std::chrono::seconds(60));
        } catch (const std::exception &e) {
            outcome = QString::fromUtf8(e.what());
        }
        // Holds for success and failure alike: the commit copies the capture and does not move it,
        // so a send can still read the original.
        QVERIFY(QFile::exists(result.path));
        if (!failAt.isEmpty()) {
            QVERIFY2(outcome.startsWith(QLatin1String("injected failure")), qPrintable(outcome));
            QCOMPARE(capture.records().recordById(id)->status, RecordStatus::failed);
            // Hidden files are listed as well, so a leftover temporary file with a leading dot
            // would be noticed. Subfolders are not part of the listing.
            QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList());
            return;
        }
        QCOMPARE(outcome, QStringLiteral("ok"));
        const RecordEntry record = *capture.records().recordById(id);
        QCOMPARE(record.status, RecordStatus::complete);
        const QString media = *record.mediaFileName;
        const QString json = id + QStringLiteral(".json");
        QStringList expected;
        // The poster is finished, down to the sync of its own folder, before the video is opened;
        // the record's metadata may name both files only when both are in place.
        if (video)
            expected << QStringLiteral("open ") + id + ".<t>.uploading.jpg" << QStringLiteral("write")
                     << QStringLiteral("fsync file")
                     << QStringLiteral("rename ") + id + ".<t>.uploading.jpg -> " + id + ".jpg"
                     << QStringLiteral("fsync folder posters");
        // Cuts off the four characters of ".jpg" or ".mp4" and puts the upload mark before them:
        // "x.mp4" becomes "x.<t>.uploading.mp4". The <t> is literal here, standing in plainSteps()
        // for the part that varies.
        const QString upload = media.chopped(4) + QStringLiteral(".<t>.uploading") + media.right(4);
        expected << QStringLiteral("open ") + upload << QStringLiteral("write")
                 << QStringLiteral("fsync file") << QStringLiteral("rename ") + upload + " -> " + media
                 << QStringLiteral("fsync folder ") + QFileInfo(root).fileName()
                 << QStringLiteral("open ") + json + ".part" << QStringLiteral("write")
                 << QStringLiteral("fsync file") << QStringLiteral("rename ") + json + ".part -> " + json
                 << QStringLiteral("fsync folder .metadata");
        // Only the tail is compared, as long as the expected list, because the store may have done
        // other file work before the commit reached its first copy.
        const QStringList steps = ops->plainSteps();
        QCOMPARE(steps.mid(steps.size() - expected.size()), expected);
        QCOMPARE(ops->onUiThread, QStringList());
    }

    // The setup, prepare and media columns steer the fake controller or the capture; the others
    // state the outcome. Where a failure can be retried the pattern is three prepares, then failed
    // with retry offered and a status poll running. mediaRequests tells how far each attempt got:
    // 0 when it ended at prepare, 3 when each one reached the media.
    void sendFailures_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("prepare");
        QTest::addColumn<QByteArray>("media");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retryAvailable");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("prepares");
        QTest::addColumn<int>("mediaRequests");
        QTest::addColumn<bool>("polled");
        using S = ArtifactTransferStatus;
        // Must be the same id as in sendFailures(), since the replies built here name the
        // artifact; another id would turn the good prepare replies into the "another artifact"
        // case.
        const QString id = hexId(0xf1);
        const QByteArray prepared = prepareReply(id);
        const QByteArray complete = statusReply(id, "complete");
        QTest::newRow("prepare 413") << "" << codeReply(413, "rate-limited") << complete << int(S::failed)
                                     << true << "rate-limited" << 3 << 0 << true;
        QTest::newRow("prepare 401") << "" << codeReply(401, "transfer-expired") << complete << int(S::failed)
                                     << true << "transfer-expired" << 3 << 0 << true;
        QTest::newRow("prepare 404") << "" << codeReply(404, "artifact-not-found") << complete
                                     << int(S::failed) << true << "artifact-not-found" << 3 << 0 << true;
        // A body that is no JSON error gives the sender no code to pass on, so it reports
        // "artifact-not-ready", as it does for a closed connection.
        QTest::newRow("prepare 500 without a code")
            << "" << httpReply(500, "oops") << complete << int(S::failed) << true << "artifact-not-ready" << 3
            << 0 << true;
        // Status 200 alone is not enough: a reply that names a different artifact counts as a
        // failed attempt, and no media follows it.
        QTest::newRow("prepare reply for another artifact")
            << "" << prepareReply(hexId(0xf2)) << complete << int(S::failed) << true
            << "invalid-artifact-manifest" << 3 << 0 << true;
        QTest::newRow("connection closed") << "close" << QByteArray() << complete << int(S::failed) << true
                                           << "artifact-not-ready" << 3 << 0 << true;
        // The one refusal in this table that ends the send at once: the same bytes would be
        // refused again, so there is one prepare, no retry offered and no poll.
        QTest::newRow("media 422 invalid-media")
            << "" << prepared << codeReply(422, "invalid-media") << int(S::failed) << false << "invalid-media"
            << 1 << 1 << false;
        // Unlike invalid media, a digest or size mismatch is tried again, and each attempt starts
        // over with a new prepare, hence 3 and 3.
        QTest::newRow("media 422 hash mismatch")
            << "" << prepared << codeReply(422, "artifact-hash-mismatch") << int(S::failed) << true
            << "artifact-hash-mismatch" << 3 << 3 << true;
        QTest::newRow("media 400 size mismatch")
            << "" << prepared << codeReply(400, "artifact-size-mismatch") << int(S::failed) << true
            << "artifact-size-mismatch" << 3 << 3 << true;
        // The media request itself succeeds here, but the status in its reply is not "complete",
        // so the attempt still counts as failed.
        QTest::newRow("media reply not complete")
            << "" << prepared << statusReply(id, "transferring") << int(S::failed) << true
            << "artifact-not-ready" << 3 << 3 << true;
        // The size is checked against the file after prepare was accepted and before any media is
        // requested: three prepares, no media request.
        QTest::newRow("file size differs from the capture's")
            << "short file" << prepared << complete << int(S::failed) << true << "artifact-size-mismatch" << 3
            << 0 << true;
        // Two refusals and then success: the code of the earlier failures must be gone from the
        // last report and from the lease item.
        QTest::newRow("fails twice, then arrives")
            << "third time" << codeReply(503, "rate-limited") << complete << int(S::complete) << false
            << QString() << 3 << 1 << false;
        QTest::newRow("session ended and its lease expired meanwhile")
            << "expires" << codeReply(401, "transfer-expired") << complete << int(S::transferring) << false
            << QString() << 1 << 0 << false;
        // The controller already has the media, so the artifact completes without a media request.
        QTest::newRow("media committed already") << "" << prepareReply(id, true) << complete
                                                 << int(S::complete) << false << QString() << 1 << 0 << false;
        // The poster is optional to the outcome: its refusal with 500 neither fails the artifact
        // nor causes another prepare.
        QTest::newRow("poster refused, media sent")
            << "video" << prepareReply(id, false, true) << complete << int(S::complete) << false << QString()
            << 1 << 1 << false;
    }
    // Runs one row against the fake controller and then compares the request counts, the last
    // report, the lease item, the pauses, the poll timer and the files.
    void sendFailures() {
        QFETCH(QString, setup);
        QFETCH(QByteArray, prepare);
        QFETCH(QByteArray, media);
        QFETCH(int, status);
        QFETCH(bool, retryAvailable);
        QFETCH(QString, code);
        QFETCH(int, prepares);
        QFETCH(int, mediaRequests);
        QFETCH(bool, polled);
        const QString id = hexId(0xf1);
        // The server's handler holds references to capture and to the counter, so both are
        // declared before the server and outlive it.
        CaptureSide capture;
        int prepareCount = 0;
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer server(identity, [&](const FakePeerServer::Request &request) {
            const QByteArray route = routeOf(request);
            if (route == "prepare") {
                ++prepareCount;
                if (setup == u"close")
                    return FakePeerServer::Answer{FakePeerServer::Action::Close, {}};
                if (setup == u"expires") {
                    // Happens while the prepare request is still open: the lease is extended from
                    // the present time and the clock then jumps 31 minutes, so the sender finds
                    // the lease expired once the answer arrives.
                    capture.svc().extendLease(session);
                    capture.clock = capture.clock.addMillis(31 * 60 * 1000);
                }
                if (setup == u"third time" && prepareCount == 3)
                    return FakePeerServer::Answer{FakePeerServer::Action::Reply, prepareReply(id)};
                return FakePeerServer::Answer{FakePeerServer::Action::Reply, prepare};
            }
            if (route == "poster")
                return FakePeerServer::Answer{FakePeerServer::Action::Reply, codeReply(500, "invalid-media")};
            if (route == "media")
                return FakePeerServer::Answer{FakePeerServer::Action::Reply, media};
            // What is left is the status poll. "failed" leaves the artifact as it is, so a poll
            // that fires before the checks are done does not change their result.
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, statusReply(id, "failed", true)};
        });
        Device controller;
        controller.ip = QStringLiteral("127.0.0.1");
        controller.port = server.port();
        controller.alias = QStringLiteral("Phone");

        const bool video = setup == u"video";
        // Filler bytes will do in place of real media, since the fake controller answers by route
        // and does not look at the body.
        CaptureResult result =
            video ? capture.writeCapture(QStringLiteral("clip.mp4"), QByteArray(2000, 'v'), 320, 240, 2000)
                  : capture.writeCapture(QStringLiteral("shot.jpg"), QByteArray(1000, 'p'), 640, 480);
        if (video)
            result.poster = std::make_shared<CaptureResult>(
                capture.writeCapture(QStringLiteral("clip.jpg"), QByteArray(300, 'q'), 320, 240));
        // The result now claims 1001 bytes for a file of 1000.
        if (setup == u"short file")
            result.sizeBytes += 1;
        controller.fingerprint = identity.certificateHash;
        capture.stage(id, video ? RecordKind::video : RecordKind::photo, result, controller);
        // An expired lease stops the sender without a word: the expiry's teardown reports the artifact.
        QVERIFY(spinUntil(
            [&] {
                return setup == u"expires" ? prepareCount == 1 && !capture.svc().isSenderRunning(session)
                                           : capture.settled(id);
            },
            std::chrono::seconds(30)));

        QCOMPARE(prepareCount, prepares);
        int mediaCount = 0;
        for (const FakePeerServer::Request &request : std::as_const(server.requests))
            mediaCount += routeOf(request) == "media";
        QCOMPARE(mediaCount, mediaRequests);
        const StatusReport last = capture.reports.last();
        QCOMPARE(int(last.status), status);
        QCOMPARE(last.retry, retryAvailable);
        QCOMPARE(last.code.value_or(QString()), code);
        // The lease item must tell the same story as the last report; the two are separate records
        // of the artifact's state.
        const ArtifactTransferItem item = capture.svc().leaseFor(session)->items.value(id);
        QCOMPARE(int(item.status), status);
        QCOMPARE(item.retryAvailable, retryAvailable);
        QCOMPARE(item.stableErrorCode.value_or(QString()), code);
        // Failures before the last one were queued again after the pause, with their code.
        const int retried = std::min(prepares, 3) - 1;
        QCOMPARE(capture.waits, QList<std::chrono::milliseconds>(retried, std::chrono::milliseconds(2000)));
        // Counts only awaitingTransfer reports with a code; one without a code is not the result
        // of a failed attempt.
        int requeued = 0;
        for (const StatusReport &report : std::as_const(capture.reports))
            requeued += report.status == ArtifactTransferStatus::awaitingTransfer && report.code.has_value();
        QCOMPARE(requeued, retried);
        QCOMPARE(capture.svc().receiverPollTimer(compositeKey(session, id)) != nullptr, polled);
        if (polled)
            QCOMPARE(capture.svc().receiverPollTimer(compositeKey(session, id))->interval(), 5000);
        // Only a complete artifact loses its capture file and its place in activeIds. A failed one
        // keeps both, even when no retry is offered, and so does the expired one, whose cleanup
        // has not run in this test.
        const bool ended = status == int(ArtifactTransferStatus::complete);
        QCOMPARE(QFile::exists(result.path), !ended);
        QCOMPARE(capture.svc().leaseFor(session)->activeIds.contains(id), !ended);
    }

    // Each row is the answer to one status poll of an artifact that has already failed. Three
    // prepares are used up by that failure, so 3 means the poll started no new send and 4 that it
    // did.
    void pollAnswers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("impostor");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stillPolled");
        QTest::addColumn<int>("prepares");
        const QString id = hexId(0xf3);
        using S = ArtifactTransferStatus;
        QTest::newRow("complete") << statusReply(id, "complete") << false << int(S::complete) << false << 3;
        QTest::newRow("canceled") << statusReply(id, "canceled") << false << int(S::canceled) << false << 3;
        QTest::newRow("failed, no retry asked")
            << statusReply(id, "failed", true) << false << int(S::failed) << true << 3;
        QTest::newRow("retry asked") << statusReply(id, "awaitingTransfer", true) << false << int(S::complete)
                                     << false << 4;
        QTest::newRow("not an answer") << httpReply(500, "no") << false << int(S::failed) << true << 3;
        // Another certificate at the controller's address is never asked, pins expired or not.
        QTest::newRow("another device at the address")
            << statusReply(id, "complete") << true << int(S::failed) << true << 3;
    }
    // First brings the artifact to the failed, polled state, then asks for the controller's view
    // once and checks what the answer changed.
    void pollAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, impostor);
        QFETCH(int, status);
        QFETCH(bool, stillPolled);
        QFETCH(int, prepares);
        const QString id = hexId(0xf3);
        CaptureSide capture;
        int prepareCount = 0;
        QStringList polls;
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer server(identity, [&](const FakePeerServer::Request &request) {
            const QByteArray route = routeOf(request);
            // The first three prepares are refused, which is what makes the send fail. The fourth,
            // reached only after the poll asked for a retry, is accepted, and the media answer
            // then completes the artifact.
            if (route == "prepare")
                return FakePeerServer::Answer{FakePeerServer::Action::Reply,
                                              ++prepareCount <= 3 ? codeReply(404, "artifact-not-found")
                                                                  : prepareReply(id)};
            if (route == "media")
                return FakePeerServer::Answer{FakePeerServer::Action::Reply, statusReply(id, "complete")};
            // The prepare and media routes have returned above, so what arrives here is a status
            // poll. Its request line is kept to check the path and to prove that an impostor was
            // not asked.
            polls << QString::fromLatin1(request.requestLine());
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, answer};
        });
        Device controller;
        controller.ip = QStringLiteral("127.0.0.1");
        controller.port = server.port();
        controller.fingerprint = identity.certificateHash;
        const CaptureResult result =
            capture.writeCapture(QStringLiteral("shot.jpg"), QByteArray(1000, 'p'), 640, 480);
        capture.stage(id, RecordKind::photo, result, controller);
        QVERIFY(spinUntil([&] { return capture.settled(id); }, std::chrono::seconds(30)));
        const auto entry = capture.entry(id);
        const QString key = compositeKey(session, id);
        // The starting point of each row: the failed send has left a poll timer behind.
        QVERIFY(capture.svc().receiverPollTimer(key));
        // Lets the test tell a poll that reported something from one that left the artifact alone,
        // since the status is failed before and perhaps after.
        const qsizetype before = capture.reports.size();

        // Long after the send's pin expired: the poll pins the controller again before it asks.
        capture.pinClockUs += 10LL * 60 * 1'000'000;
        // The server keeps its certificate; it is the expected fingerprint that changes. To the
        // sender that looks the same as another device answering at the controller's address.
        if (impostor)
            entry->controller.fingerprint = fingerprintOf('e');
        // Polls directly and does not wait for the 5 s timer. A retry asked for by the answer
        // starts the sender again, so the test has to wait for settled() a second time.
        awaitTask(capture.svc().awaitReceiverState(entry));
        QVERIFY(spinUntil([&] { return capture.settled(id); }, std::chrono::seconds(30)));
        QCOMPARE(polls.isEmpty(), impostor);
        if (!impostor)
            QVERIFY(polls[0].startsWith(QStringLiteral("GET /orvane/remote/webcam/controller-sessions/") +
                                        session + QStringLiteral("/artifacts/") + id));
        QCOMPARE(prepareCount, prepares);
        QCOMPARE(int(capture.reports.last().status), status);
        // An artifact that stays failed gets no further report; each of the other outcomes adds at
        // least one.
        QCOMPARE(capture.reports.size() > before, status != int(ArtifactTransferStatus::failed));
        QCOMPARE(int(capture.svc().leaseFor(session)->items.value(id).status), status);
        QCOMPARE(capture.svc().receiverPollTimer(key) != nullptr, stillPolled);
        // Complete and canceled are both final: capture file, manifest, poll timer and the place
        // in activeIds go together. After failed they all stay, so that a later retry still has
        // something to send.
        const bool ended = status != int(ArtifactTransferStatus::failed);
        QCOMPARE(entry->completed, status == int(ArtifactTransferStatus::complete));
        QCOMPARE(entry->canceled, status == int(ArtifactTransferStatus::canceled));
        QCOMPARE(QFile::exists(result.path), !ended);
        QCOMPARE(QFile::exists(entry->manifestPath), !ended);
        QCOMPARE(capture.svc().leaseFor(session)->activeIds.contains(id), !ended);
        if (ended) {
            // An ended artifact is not polled again, nor can it be retried.
            QCOMPARE(protocolCodeOf([&] { capture.svc().requestArtifactRetry(session, id); }),
                     QStringLiteral("404 artifact-not-found"));
        }
    }

    // Uses a ticking clock, so the number of pieces and not the speed of the machine decides how
    // many reports are due.
    void progressIsReportedAtMostEvery100ms() {
        const QString id = hexId(0xf5);
        CaptureSide capture;
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer server(identity, [&](const FakePeerServer::Request &request) {
            const QByteArray reply =
                routeOf(request) == "prepare" ? prepareReply(id) : statusReply(id, "complete");
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, reply};
        });
        Device controller;
        controller.ip = QStringLiteral("127.0.0.1");
        controller.port = server.port();
        controller.fingerprint = identity.certificateHash;
        // 64 pieces of 64 KiB, each handed over 10 ms (or more) after the one before.
        const CaptureResult result =
            capture.writeCapture(QStringLiteral("shot.jpg"), QByteArray(64 * 65'536, 'p'), 640, 480);
        // Switched on just before staging. At one reading for each piece, 64 pieces cover 640 ms,
        // which leaves room for about six reports; more readings stretch the time and allow more.
        capture.ticking = true;
        capture.stage(id, RecordKind::photo, result, controller);
        QVERIFY(spinUntil([&] { return capture.settled(id); }, std::chrono::seconds(30)));
        // Takes only transferring reports above 0, so the opening 0 is left out. Times and values
        // are collected side by side.
        QList<UtcTime> partial;
        QList<double> values;
        for (qsizetype i = 0; i < capture.reports.size(); ++i) {
            const StatusReport &report = capture.reports[i];
            if (report.status == ArtifactTransferStatus::transferring && report.progress > 0) {
                partial.append(capture.reportedAt[i]);
                values.append(report.progress);
            }
        }
        // The upper bound shows that pieces were skipped, the lower one that progress was shown at
        // all. It also makes sure that last() and the comparison of neighbours below have
        // something to work on.
        QVERIFY(partial.size() >= 3 && partial.size() < 64);
        QCOMPARE(values.last(), 1.0);
        QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
        // Apart from the final 1, at least 100 ms between two reports.
        for (qsizetype i = 1; i + 1 < partial.size(); ++i)
            QVERIFY(partial[i].micros() - partial[i - 1].micros() >= 100'000);
        QCOMPARE(capture.reports.last().status, ArtifactTransferStatus::complete);
        // The notifier's fraction, kept by session and then by artifact, is a second path for
        // progress and must also end at 1.
        QCOMPARE(
            capture.container->get<TransferProgressNotifier>().state().value(session).fractions.value(id),
            1.0);
    }

    // The session ends while the media is on its way: the request is canceled, nothing is retried or
    // polled, the session learns "transfer-expired" and the capture-temp files go.
    void teardownStopsARunningSend() {
        const QString id = hexId(0xf4);
        CaptureSide capture;
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer server(identity, [&](const FakePeerServer::Request &request) {
            if (routeOf(request) == "prepare")
                return FakePeerServer::Answer{FakePeerServer::Action::Reply, prepareReply(id)};
            // The media request gets no answer, so it stays open until the teardown cancels it; a
            // reply here would let the send end by itself.
            return FakePeerServer::Answer{FakePeerServer::Action::Silent, {}};
        });
        Device controller;
        controller.ip = QStringLiteral("127.0.0.1");
        controller.port = server.port();
        controller.fingerprint = identity.certificateHash;
        const CaptureResult result =
            capture.writeCapture(QStringLiteral("shot.jpg"), QByteArray(100'000, 'p'), 640, 480);
        capture.stage(id, RecordKind::photo, result, controller);
        // The teardown has to meet a request that is under way, so the test waits until the server
        // has seen the media request and not merely until the sender runs.
        QVERIFY(spinUntil([&] {
            for (const FakePeerServer::Request &request : std::as_const(server.requests))
                if (routeOf(request) == "media")
                    return true;
            return false;
        }));
        // Held from before the cleanup, so the flags and the manifest path can be read afterwards
        // even if the service has dropped the entry.
        const auto entry = capture.entry(id);
        awaitTask(capture.svc().cleanupSessionTransfers(session));
        QVERIFY(!capture.svc().isSenderRunning(session));
        // The entry is marked as canceled, while the session is told failed with
        // "transfer-expired" and no retry.
        QVERIFY(entry->canceled && !entry->completed);
        QCOMPARE(capture.reports.last().status, ArtifactTransferStatus::failed);
        QCOMPARE(capture.reports.last().code, QStringLiteral("transfer-expired"));
        QVERIFY(!capture.reports.last().retry);
        QVERIFY(capture.waits.isEmpty());
        QVERIFY(!capture.svc().receiverPollTimer(compositeKey(session, id)));
        QVERIFY(!QFile::exists(result.path));
        QVERIFY(!QFile::exists(entry->manifestPath));
        // Looks through the whole trace for a final "canceled" event whose content is the media;
        // one match is enough. An event without a content field reads as an empty string and does
        // not match.
        bool canceledContent = false;
        for (const TraceEvent &event : std::as_const(capture.traces))
            canceledContent |= event.final && event.event == u"canceled" &&
                               event.fields.value("content", std::string()) == "media";
        QVERIFY(canceledContent);
    }
};

// A main function with a QCoreApplication, so the tests have an event loop but need no display.
// The moc file is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ArtifactSendingTest)
#include "tst_artifact_sending.moc"
