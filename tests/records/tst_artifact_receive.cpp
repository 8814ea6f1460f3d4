// The controller's receipt of uploads: good photos and videos land complete, bad ones fail with their
// stable codes and leave the record, the lease item and the records folder as the capture device expects;
// a canceled upload loses its partial file at once.

#include "media_fixtures.h"
#include "platform/media_probe.h"
#include "records/artifact_receive_pipeline.h"
#include "records/record_paths.h"
#include "records_test_support.h"
#include "support/log_capture.h"
#include "support/small_volume.h"
#include "transfer_test_support.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QTest>
#include <atomic>

using namespace media_fixtures;
using namespace transfer_test;

namespace {

const QString sessionId = hexId(0x5e55);
const QString pairedId = QStringLiteral("peer-1");
// The three tokens differ in their letter, so using one in the place of another cannot match.
const QString leaseToken = tokenOf('L');
const QString mediaToken = tokenOf('M');
const QString posterToken = tokenOf('P');

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A request body from memory, in slices; with a stall point it hands out that many bytes and then waits
// until the test releases it (or the reader gives up on it).
class MemoryBody : public HttpBody {
public:
    // A negative stall point means that the body never waits.
    explicit MemoryBody(QByteArray bytes, qint64 stallAt = -1)
        : bytes_(std::move(bytes)), stallAt_(stallAt) {}
    QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes) override {
        if (stallAt_ >= 0 && offset_ >= stallAt_) {
            // The copy lives in the coroutine's frame, so what is awaited lasts as long as the
            // suspended read.
            const Completer<> release = release_;
            co_await release;
        }
        if (offset_ >= bytes_.size())
            co_return std::nullopt;
        // Slices are at most 10,000 bytes: a body of 25,000 comes as 10,000, 10,000 and 5,000,
        // provided the reader allows that much at a time.
        qint64 take = std::min<qint64>({maxBytes, 10'000, bytes_.size() - offset_});
        // Cuts the slice so that the offset lands exactly on the stall point. With a stall at
        // 12,000 the reads give 10,000 and 2,000 bytes, and the next one waits.
        if (stallAt_ > offset_)
            take = std::min(take, stallAt_ - offset_);
        const QByteArray chunk = bytes_.mid(offset_, take);
        offset_ += take;
        co_return chunk;
    }
    qint64 bytesRead() const override { return offset_; }
    void release() { release_.complete(); }
    // True as soon as the bytes before the stall point are handed out, which can be a moment
    // before the reader comes back and waits.
    bool stalled() const { return stallAt_ >= 0 && offset_ >= stallAt_; }

private:
    QByteArray bytes_;
    qint64 offset_ = 0;
    qint64 stallAt_;
    Completer<> release_;
};

ArtifactMediaDto describe(const QByteArray &bytes, const char *type, qint64 width, qint64 height,
                          std::optional<qint64> durationMs = std::nullopt) {
    // Size and digest are taken from the real bytes, while type, dimensions and duration are the
    // caller's claims. A test makes a lying manifest by passing other values or by changing a
    // field afterwards.
    return ArtifactMediaDto{
        QString::fromLatin1(type), bytes.size(), sha256Hex(bytes), width, height, durationMs};
}

QStringList partialFiles(const QString &root) {
    QStringList found;
    // Hidden files and subfolders are searched too, so a leftover is found wherever under the root
    // it lies. Tests compare the list with an empty one, which makes a failure print the path.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String(".uploading")))
            found.append(path);
    }
    return found;
}

// A probe that runs out of time, as the host's probe does when the helper has to be killed.
class TimedOutProbe : public MediaProbe {
public:
    QCoro::Task<QVariantMap> probeRecordMedia(QVariantMap) override {
        throw TimeoutError(QStringLiteral("The media probe timed out after 15000 ms"));
        // Never reached, but it makes the function a coroutine, so the error is carried by the
        // task and thrown where that is awaited, not at the call.
        co_return {};
    }
};

// Tells when a probe started; fails it as the host's decoders refuse a file, or asks the real one.
class WatchedProbe : public MediaProbe {
public:
    WatchedProbe(MediaProbe &real, bool refuse) : real_(real), refuse_(refuse) {}
    std::atomic<bool> started{false};
    QCoro::Task<QVariantMap> probeRecordMedia(QVariantMap arguments) override {
        // Set before anything can fail, so a refusing probe counts as started too. It is atomic
        // because a flush on another thread polls it.
        started = true;
        if (refuse_)
            throw MediaProbeError();
        co_return co_await real_.probeRecordMedia(std::move(arguments));
    }

private:
    MediaProbe &real_;
    bool refuse_;
};

// Holds the flush of the upload's file until the probe has started, or for a long while when it never
// does: a flush that does not run beside the probe shows as overlapped == false.
class FlushBesideProbe : public records_test::RecordingFileOps {
public:
    explicit FlushBesideProbe(WatchedProbe &probe) : probe_(probe) {}
    std::atomic<bool> overlapped{false};
    void syncFile(int fd) override {
        // The hook gets just a descriptor, so the open file's path is read back from /proc.
        // Metadata files are synced through the same hook and must pass without waiting, which the
        // ".uploading" test sees to.
        const QString file = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        if (file.contains(QLatin1String(".uploading"))) {
            QDeadlineTimer deadline(std::chrono::seconds(10));
            // Sleeping blocks this thread. If the probe were started after the flush, the loop
            // would run out its ten seconds and overlapped would be false.
            while (!probe_.started && !deadline.hasExpired())
                QThread::msleep(2);
            overlapped = probe_.started.load();
        }
        // The real sync, and an injected failure with it, comes after the wait. In the failing
        // rows the flush therefore fails once the probe is already under way.
        RecordingFileOps::syncFile(fd);
    }

private:
    WatchedProbe &probe_;
};

QString codeOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const WebcamProtocolError &e) {
        return QString::number(e.httpStatus()) + QLatin1Char(' ') + e.code();
    }
    return QStringLiteral("ok");
}

} // namespace

class TestArtifactReceive : public QObject {
    Q_OBJECT
    QTemporaryDir files_;
    // Filled once by initTestCase and read by name in the cases, which change copies.
    QMap<QString, QByteArray> fixtures_;
    LinuxMediaProbe probe_{QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)};
    TimedOutProbe timedOutProbe_;
    // Counts on over all cases, so each prepared artifact gets its own id and capture time, also
    // when one setup prepares two.
    int nextArtifact_ = 1;

    // The pipeline is declared after the fixture and so goes first, while the service it was built
    // on still exists. Moving a Setup moves just the pointers; the fixture keeps the address that
    // its lambdas captured.
    struct Setup {
        std::unique_ptr<TransferFixture> f;
        std::unique_ptr<ArtifactReceivePipeline> pipeline;
        QString root() { return f->records().recordsRoot(); }
    };

    // fileOps: the durable file steps of the records store, the real ones when null; probe: the
    // fixture's own when null.
    Setup makeSetup(std::shared_ptr<FileSyncOps> fileOps = nullptr, MediaProbe *probe = nullptr) {
        Setup s;
        s.f = std::make_unique<TransferFixture>(std::move(fileOps));
        s.pipeline = std::make_unique<ArtifactReceivePipeline>(s.f->svc(), probe ? *probe : probe_, false);
        // The lease must exist before prepare() runs, which reserves its artifacts under this
        // session.
        s.f->svc().createReceivingLease(pairedId, leaseToken, sessionId);
        return s;
    }

    // A record taken through to awaitingTransfer and its prepared entry, as prepare leaves them.
    ArtifactManifestDto prepare(Setup &s, RecordKind kind, ArtifactMediaDto media,
                                std::optional<ArtifactMediaDto> poster = std::nullopt) {
        ArtifactManifestDto m;
        // The counter is raised here, before the capture time uses it: the first artifact has an
        // id ending in a001 and a capture time 2000 ms after the base, the next a002 and 3000 ms.
        m.artifactId = hexId(0xa000 + nextArtifact_++);
        m.kind = kind;
        m.capturedAt = UtcTime::fromMillis(1'760'000'000'000 + nextArtifact_ * 1000);
        m.media = media;
        m.poster = poster;
        ArtifactTransferService &svc = s.f->svc();
        RecordsNotifier &records = s.f->records();
        svc.reserveLeaseArtifact(sessionId, m.artifactId);
        awaitTask(records.createRecord(m.artifactId, kind, CaptureQuality::standard, fingerprintOf('c'),
                                       QStringLiteral("Cam"), QStringLiteral("Webcam")));
        // One set of fields grows along the way: the capture time goes with the first step, size,
        // digest and dimensions from finalizing on. The statuses are walked one by one, as the
        // capture flow would, instead of jumping to the last.
        RecordStatusFields fields;
        fields.capturedAt = m.capturedAt;
        awaitTask(records.setRecordStatus(
            m.artifactId, kind == RecordKind::video ? RecordStatus::recording : RecordStatus::capturing,
            fields));
        fields.fileSize = media.sizeBytes;
        fields.sha256 = media.sha256;
        fields.width = media.width;
        fields.height = media.height;
        fields.durationMs = media.durationMs;
        awaitTask(records.setRecordStatus(m.artifactId, RecordStatus::finalizing, fields));
        awaitTask(records.setRecordStatus(m.artifactId, RecordStatus::awaitingTransfer, fields));

        // The entry is what an upload is measured against: the manifest, the final paths and the
        // hashes of the tokens. Without it the pipeline would have no prepared artifact to match.
        auto entry = std::make_shared<IncomingArtifactEntry>();
        entry->sessionId = sessionId;
        entry->manifest = m;
        entry->mediaFileName = buildMediaFileName(QStringLiteral("Cam"), kind, m.capturedAt);
        entry->mediaPath = resolveRecordPath(s.root(), entry->mediaFileName);
        // The poster's name, path and token hash are set together, and just when the manifest has
        // a poster.
        if (poster) {
            entry->posterFileName = recordPosterFileName(m.artifactId);
            entry->posterPath = resolveRecordPath(s.root(), *entry->posterFileName);
            entry->posterTokenHash = hashToken(posterToken);
        }
        entry->mediaTokenHash = hashToken(mediaToken);
        // Keeps the file name taken until the upload has ended; arrivesComplete() checks that it
        // is given back.
        svc.reservedMediaNames().insert(entry->mediaFileName);
        svc.incomingEntries().insert(compositeKey(sessionId, m.artifactId), entry);
        svc.setTransferStatus(sessionId, m.artifactId, true, ArtifactTransferStatus::awaitingTransfer);
        return m;
    }

    // The declared length and the type are passed apart from the manifest, so that a case can make
    // the request contradict it. Without an explicit type the manifest's own is sent.
    QCoro::Task<TransferStatusDto> upload(Setup &s, const ArtifactManifestDto &m, ArtifactContentKind content,
                                          std::shared_ptr<HttpBody> body, qint64 declared,
                                          std::optional<QString> type = std::nullopt) {
        // Uploading a poster needs a manifest that has one, as the optional is read unchecked.
        const ArtifactMediaDto &d = content == ArtifactContentKind::poster ? *m.poster : m.media;
        // Hands on the pipeline's task without awaiting it, so a caller can wait for it or leave
        // it running beside other calls, as canceledMidBody() does.
        return s.pipeline->receiveArtifactContent(
            m.artifactId, std::move(body), content, declared, type.value_or(d.contentType), pairedId,
            sessionId, leaseToken, content == ArtifactContentKind::poster ? posterToken : mediaToken);
    }

    // Shares the service's own entry: what a test changes in it, such as a token hash, is what the
    // next upload sees.
    std::shared_ptr<IncomingArtifactEntry> entryOf(Setup &s, const ArtifactManifestDto &m) {
        return s.f->svc().incomingEntries().find(compositeKey(sessionId, m.artifactId));
    }
    ArtifactTransferItem itemOf(Setup &s, const ArtifactManifestDto &m) {
        // A copy of the item as it is now. An id the lease does not know gives a default item, not
        // an error.
        return s.f->svc().leaseFor(sessionId)->items.value(m.artifactId);
    }

private Q_SLOTS:
    void initTestCase() {
        auto make = [&](const QString &name, const QString &branches) {
            const QString path = files_.filePath(name);
            // A failure here leaves the lambda alone; the fixture then stays missing while the
            // rest of the setup goes on.
            QVERIFY(runPipeline(mp4Pipeline(branches), path));
            fixtures_[name] = readAll(path);
        };
        make(QStringLiteral("video.mp4"), videoBranch(64, 48, 15));
        make(QStringLiteral("audio.mp4"), videoBranch(64, 48, 15) + audioBranch);
        // Has 1088 lines where the manifest will claim 1080, so it is the file's own structure
        // that must give it away.
        make(QStringLiteral("tall.mp4"), videoBranch(1920, 1088, 3));
        fixtures_[QStringLiteral("photo.jpg")] = jpeg(64, 48);
        fixtures_[QStringLiteral("poster.jpg")] = jpeg(640, 360);
        // One pixel wider than the good poster, to sit just past the edge.
        fixtures_[QStringLiteral("wide.jpg")] = jpeg(641, 360);
    }

    void arrivesComplete() {
        Setup s = makeSetup();
        const QByteArray video = fixtures_.value(QStringLiteral("video.mp4"));
        const QByteArray poster = fixtures_.value(QStringLiteral("poster.jpg"));
        const ArtifactManifestDto m =
            prepare(s, RecordKind::video, describe(video, "video/mp4", 64, 48, 1000),
                    describe(poster, "image/jpeg", 640, 360));
        // The poster goes first and does not finish the transfer: the status stays "transferring"
        // until the media has landed.
        TransferStatusDto status = awaitTask(
            upload(s, m, ArtifactContentKind::poster, std::make_shared<MemoryBody>(poster), poster.size()));
        QCOMPARE(status.status, QStringLiteral("transferring"));
        QVERIFY(entryOf(s, m)->posterInPlace);
        // The media is examined by the real probe helper, hence the longer wait.
        status = awaitTask(
            upload(s, m, ArtifactContentKind::media, std::make_shared<MemoryBody>(video), video.size()),
            std::chrono::seconds(60));
        QCOMPARE(status.status, QStringLiteral("complete"));
        QCOMPARE(status.progress, 1.0);

        const RecordEntry record = *s.f->records().recordById(m.artifactId);
        QCOMPARE(record.status, RecordStatus::complete);
        QCOMPARE(record.posterFileName, recordPosterFileName(m.artifactId));
        QCOMPARE(readAll(resolveRecordPath(s.root(), *record.mediaFileName)), video);
        QCOMPARE(readAll(resolveRecordPath(s.root(), *record.posterFileName)), poster);
        QCOMPARE(record.sha256, sha256Hex(video));
        // Completion has to free what prepare() reserved: the id in the lease, the file name and
        // the count of running uploads.
        QVERIFY(!s.f->svc().leaseFor(sessionId)->activeIds.contains(m.artifactId));
        QVERIFY(!s.f->svc().reservedMediaNames().contains(*record.mediaFileName));
        QCOMPARE(s.f->svc().runningUploads(), 0);
        QCOMPARE(partialFiles(s.root()), QStringList());
        // The media's trace ends "completed" with only the counts when profiling is off.
        const TraceEvent last = s.f->traces.last();
        // The poster's trace was finished before the media's upload began, so the last event in
        // the list belongs to the media.
        QVERIFY(last.final);
        QCOMPARE(last.event, QStringLiteral("completed"));
        // Compared as text, so an additional key or another order of keys fails as well.
        QCOMPARE(dumpOf(last.extra),
                 QStringLiteral("{\"receivedBytes\":%1,\"verified\":true}").arg(video.size()));
    }

    void badUploads_data() {
        QTest::addColumn<QString>("file");
        // Tells badUploads() what to twist in the request or the manifest. An empty fault means
        // that the chosen file is itself the problem.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("code");
        QTest::addColumn<RecordStatus>("recordAfter");
        QTest::addColumn<ArtifactTransferStatus>("itemAfter");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("stage"); // named in the WARNING line; "-" when refused before receipt
        using R = RecordStatus;
        using T = ArtifactTransferStatus;
        // The same code covers two situations. Found before receipt, it leaves the record awaiting
        // its transfer; found in the body, it fails the record. The columns for status and stage
        // tell them apart.
        const QString sizeMismatch = QStringLiteral("400 artifact-size-mismatch");
        const QString invalid = QStringLiteral("422 invalid-media");
        // One byte missing can be known just when the body ends, so it shows at the size check,
        // whereas a byte too many is caught while the body is still being written.
        QTest::newRow("body one byte short")
            << "photo.jpg"
            << "short" << sizeMismatch << R::failed << T::failed << true << "size-validation";
        QTest::newRow("body one byte long")
            << "video.mp4"
            << "long" << sizeMismatch << R::failed << T::failed << true << "body-write";
        // The request's length contradicts the manifest, so it is turned down before a byte is
        // read and a corrected request can follow.
        QTest::newRow("declared one byte more")
            << "photo.jpg"
            << "declared" << sizeMismatch << R::awaitingTransfer << T::awaitingTransfer << true << "-";
        QTest::newRow("other content type")
            << "photo.jpg"
            << "type" << sizeMismatch << R::awaitingTransfer << T::awaitingTransfer << true << "-";
        // A size mismatch may be sent again, but bytes with the wrong digest or content are final,
        // so no retry is offered.
        QTest::newRow("wrong digest")
            << "video.mp4"
            << "digest"
            << "422 artifact-hash-mismatch" << R::failed << T::failed << false << "hash-validation";
        QTest::newRow("mp4 with an audio track")
            << "audio.mp4"
            << "" << invalid << R::failed << T::failed << false << "media-structure";
        QTest::newRow("1920x1088 video")
            << "tall.mp4"
            << "" << invalid << R::failed << T::failed << false << "media-structure";
        // The picture is 64 pixels wide and the manifest says 65. The file is well formed, so it
        // passes the structure check and fails against the metadata.
        QTest::newRow("other width than announced")
            << "photo.jpg"
            << "width" << invalid << R::failed << T::failed << false << "media-metadata-validation";
        QTest::newRow("probe timed out")
            << "video.mp4"
            << "probe-timeout" << invalid << R::failed << T::failed << false << "media-native-probe";
        // A bad poster does not bring the record down: record and item stay in transferring and
        // the media may still arrive.
        QTest::newRow("poster 641 px wide")
            << "wide.jpg"
            << "" << invalid << R::transferring << T::transferring << false << "media-structure";
        QTest::newRow("wrong upload token")
            << "photo.jpg"
            << "token"
            << "401 invalid-upload-token" << R::awaitingTransfer << T::awaitingTransfer << true << "-";
    }
    void badUploads() {
        QFETCH(QString, file);
        QFETCH(QString, fault);
        QFETCH(QString, code);
        QFETCH(RecordStatus, recordAfter);
        QFETCH(ArtifactTransferStatus, itemAfter);
        QFETCH(bool, retry);
        QFETCH(QString, stage);
        // The replacement probe is passed for the timeout row alone; the others use the real
        // helper.
        Setup s = makeSetup(nullptr, fault == QLatin1String("probe-timeout") ? &timedOutProbe_ : nullptr);
        QByteArray bytes = fixtures_.value(file);
        const bool video = file.endsWith(QLatin1String(".mp4"));
        const bool poster = file == QLatin1String("wide.jpg");
        const QByteArray posterBytes = fixtures_.value(QStringLiteral("poster.jpg"));
        // The fixture's 15 frames at 15 a second make the 1000 ms claimed here.
        ArtifactMediaDto media =
            video ? describe(bytes, "video/mp4", 64, 48, 1000) : describe(bytes, "image/jpeg", 64, 48);
        if (file == QLatin1String("tall.mp4"))
            media =
                describe(bytes, "video/mp4", 1920, 1080, 200); // what a sender may claim; the file says 1088
        // Size and type still match, so the upload gets past those checks and fails at the digest.
        if (fault == QLatin1String("digest"))
            media.sha256 = sha256Hex("other");
        if (fault == QLatin1String("width"))
            media.width = 65;
        // Videos are prepared with a poster although these rows do not send it. In the poster row
        // the bad picture is described as 640 wide while it has 641 pixels.
        std::optional<ArtifactMediaDto> posterDescriptor;
        if (video || poster)
            posterDescriptor = describe(poster ? bytes : posterBytes, "image/jpeg", 640, 360);
        // Here the bytes under test are the poster's, so the manifest's media has to be described
        // from the good video instead.
        if (poster)
            media = describe(fixtures_.value(QStringLiteral("video.mp4")), "video/mp4", 64, 48, 1000);
        const ArtifactManifestDto m =
            prepare(s, poster || video ? RecordKind::video : RecordKind::photo, media, posterDescriptor);
        // Taken before the body is altered. For a photo of n bytes, "short" declares n and sends n
        // - 1, "long" sends n + 1, and "declared" announces n + 1 but sends n.
        qint64 declared = bytes.size();
        std::optional<QString> type;
        if (fault == QLatin1String("short"))
            bytes.chop(1);
        if (fault == QLatin1String("long"))
            bytes.append('x');
        if (fault == QLatin1String("declared"))
            declared += 1;
        if (fault == QLatin1String("type"))
            type = QStringLiteral("image/png");
        // Changes the expected hash and not the token sent, so the usual upload() call now carries
        // a token that does not match.
        if (fault == QLatin1String("token"))
            entryOf(s, m)->mediaTokenHash = hashToken(tokenOf('X'));
        const ArtifactContentKind content = poster ? ArtifactContentKind::poster : ArtifactContentKind::media;
        // Starts after the preparation, so that just the upload's own warnings are collected.
        LogCapture logs(LogLevel::Warning);
        QCOMPARE(codeOf([&] {
                     awaitTask(upload(s, m, content, std::make_shared<MemoryBody>(bytes), declared, type),
                               std::chrono::seconds(60));
                 }),
                 code);

        const RecordEntry record = *s.f->records().recordById(m.artifactId);
        QCOMPARE(record.status, recordAfter);
        // Drops the HTTP status: "422 invalid-media" is stored in the record as "invalid-media".
        if (recordAfter == RecordStatus::failed)
            QCOMPARE(record.errorCode, code.section(QLatin1Char(' '), 1));
        const ArtifactTransferItem item = itemOf(s, m);
        QCOMPARE(item.status, itemAfter);
        QCOMPARE(item.retryAvailable, retry);
        const QStringList failed = logs.messages(QStringLiteral("ArtifactTransfer"), LogLevel::Warning)
                                       .filter(QStringLiteral("Failed "));
        if (stage == QLatin1String("-")) {
            QCOMPARE(failed, QStringList());
        } else {
            // The count is checked before the first message is read; a failing QCOMPARE returns,
            // so the index below is valid.
            QCOMPARE(failed.size(), 1);
            // Compared up to "receivedBytes=", because the number after it depends on how far the
            // upload got.
            QVERIFY2(failed[0].startsWith(
                         QStringLiteral("Failed %1 upload for %2 at %3: protocolCode=%4, receivedBytes=")
                             .arg(poster ? "poster" : "media", m.artifactId, stage,
                                  code.section(QLatin1Char(' '), 1))),
                     qPrintable(failed[0]));
        }
        QCOMPARE(partialFiles(s.root()), QStringList());
        QVERIFY(!QFile::exists(entryOf(s, m)->mediaPath));
        // The session has to be free again as well, or a retry would be refused as an upload in
        // progress.
        QCOMPARE(s.f->svc().runningUploads(), 0);
        QVERIFY(!s.f->svc().uploadingSessions().contains(sessionId));
        if (poster) // the poster is given up; the media can still come
            QVERIFY(!entryOf(s, m)->posterTokenHash);
    }

    // The request as the media route hands it over (after its limiter and the authentication).
    void uploadRequests_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");     // the reply body, "%1" for the artifact id
        QTest::addColumn<QString>("rejected"); // the ArtifactReceive WARNING, "%1" for the artifact id
        // The reply bodies are compared as exact text, including the order of the keys and "1.0"
        // for the progress.
        QTest::newRow("complete") << "" << 200
                                  << "{\"artifactId\":\"%1\",\"status\":\"complete\",\"progress\":1.0,"
                                     "\"retryAvailable\":false}"
                                  << "";
        // One character short of the usual 43. It gets the same answer as a wrong token and no
        // warning from the receiver.
        QTest::newRow("token of 42 characters")
            << "token" << 401 << "{\"message\":\"invalid-upload-token\",\"code\":\"invalid-upload-token\"}"
            << "";
        QTest::newRow("no content length")
            << "length" << 400
            << "{\"message\":\"artifact-size-mismatch\",\"code\":\"artifact-size-mismatch\"}"
            << "Rejected media upload for %1 before receipt: contentLength=null, contentType=image/jpeg";
        QTest::newRow("no content type")
            << "type" << 400 << "{\"message\":\"artifact-size-mismatch\",\"code\":\"artifact-size-mismatch\"}"
            << "Rejected media upload for %1 before receipt: contentLength=%2, contentType=null";
    }
    void uploadRequests() {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, rejected);
        Setup s = makeSetup();
        const QByteArray photo = fixtures_.value(QStringLiteral("photo.jpg"));
        const ArtifactManifestDto m = prepare(s, RecordKind::photo, describe(photo, "image/jpeg", 64, 48));
        HttpRequest request;
        request.method = "POST";
        request.headers.insert("x-webcam-upload-token", fault == QLatin1String("token")
                                                            ? tokenOf('M', 42).toLatin1()
                                                            : mediaToken.toLatin1());
        // Left out altogether for its row, not sent empty, so the warning must say "null".
        if (fault != QLatin1String("type"))
            request.headers.insert("content-type", "image/jpeg");
        if (fault != QLatin1String("length"))
            request.contentLength = photo.size();
        request.body = std::make_shared<MemoryBody>(photo);
        LogCapture logs(LogLevel::Warning);
        const HttpResponse reply = awaitTask(
            s.pipeline->receiveArtifactUpload(request, sessionId, m.artifactId, ArtifactContentKind::media,
                                              ArtifactRequestAuth{pairedId, leaseToken}));
        QCOMPARE(reply.status, status);
        QCOMPARE(QString::fromUtf8(reply.body), body.arg(m.artifactId));
        // Checked in every row, so error replies must forbid caching just as the successful one
        // does.
        QVERIFY(reply.headers.contains({"cache-control", "no-store"}));
        const QStringList warnings = logs.messages(QStringLiteral("ArtifactReceive"), LogLevel::Warning);
        // The id replaces "%1" and the size then "%2". A row without "%2" keeps its text, since
        // the second arg finds nothing to fill.
        QCOMPARE(warnings, rejected.isEmpty() ? QStringList()
                                              : QStringList{rejected.arg(m.artifactId).arg(photo.size())});
    }

    // A cancel while the body is being read: the partial file is gone at once, the upload ends 409
    // "transfer-expired" and its trace "canceled". A second upload of the session meanwhile is refused.
    void canceledMidBody() {
        Setup s = makeSetup();
        const QByteArray video = fixtures_.value(QStringLiteral("video.mp4"));
        const ArtifactManifestDto m =
            prepare(s, RecordKind::video, describe(video, "video/mp4", 64, 48, 1000));
        const ArtifactManifestDto other =
            prepare(s, RecordKind::photo,
                    describe(fixtures_.value(QStringLiteral("photo.jpg")), "image/jpeg", 64, 48));
        // Stops after half the video, which leaves a partial file on disk and the upload waiting
        // for more.
        auto body = std::make_shared<MemoryBody>(video, video.size() / 2);
        QString result;
        // Takes the task by value, so this coroutine's frame owns it. The outcome is written
        // through a reference, so the string must outlive the run. Catching the error here keeps
        // it until the teardown is over.
        auto run = [](QCoro::Task<TransferStatusDto> task, QString &out) -> QCoro::Task<> {
            try {
                co_await task;
                out = QStringLiteral("ok");
            } catch (const WebcamProtocolError &e) {
                out = QString::number(e.httpStatus()) + QLatin1Char(' ') + e.code();
            }
        };
        // QCoro tasks start at once: the upload runs to its first suspension here and goes on
        // whenever the event loop turns.
        auto running = run(upload(s, m, ArtifactContentKind::media, body, video.size()), result);
        const auto entry = entryOf(s, m);
        // The order counts: the path is read just after it is known to be set. Waiting for the
        // file as well makes sure there is something for the cancel to delete.
        QVERIFY(
            spinUntil([&] { return body->stalled() && entry->tempPath && QFile::exists(*entry->tempPath); }));
        const QString partial = *entry->tempPath;

        // This is another artifact with valid tokens, so it can be refused for no reason other
        // than the session's running upload.
        QCOMPARE(codeOf([&] {
                     awaitTask(
                         upload(s, other, ArtifactContentKind::media,
                                std::make_shared<MemoryBody>(fixtures_.value(QStringLiteral("photo.jpg"))),
                                other.media.sizeBytes));
                 }),
                 QStringLiteral("409 upload-in-progress"));

        // Deliberately not awaited yet. No event loop turns between this call and the next check,
        // so the deletion has to happen before the teardown first suspends.
        auto teardown = s.f->svc().cleanupSessionTransfers(sessionId);
        QVERIFY(!QFile::exists(partial)); // before the upload even got to run again
        awaitTask(std::move(teardown));
        // Already set at this point, which requires the teardown to wait for the canceled upload
        // to end.
        QCOMPARE(result, QStringLiteral("409 transfer-expired"));
        QCOMPARE(partialFiles(s.root()), QStringList());
        QCOMPARE(s.f->svc().runningUploads(), 0);
        // The loop overwrites the flag for each finished content trace, so the last of them must
        // be the canceled one.
        bool canceledTrace = false;
        for (const TraceEvent &e : s.f->traces)
            if (e.fields.value("scope", "") == "content" && e.final)
                canceledTrace = e.event == QLatin1String("canceled") &&
                                e.extra.value("reason", "") == "transfer-canceled-or-expired";
        QVERIFY(canceledTrace);
    }

    // The received file has its final name on disk (the folder synced) before the record that names it is
    // committed, and none of it runs on the UI thread.
    void commitOrder() {
        auto ops = std::make_shared<records_test::RecordingFileOps>();
        Setup s = makeSetup(ops);
        const QByteArray photo = fixtures_.value(QStringLiteral("photo.jpg"));
        const ArtifactManifestDto m = prepare(s, RecordKind::photo, describe(photo, "image/jpeg", 64, 48));
        // Read before the upload, while the prepared entry is certain to be there.
        const QString media = entryOf(s, m)->mediaFileName;
        // Drops the steps that preparing the record caused.
        ops->steps.clear();
        const TransferStatusDto status = awaitTask(
            upload(s, m, ArtifactContentKind::media, std::make_shared<MemoryBody>(photo), photo.size()),
            std::chrono::seconds(60));
        QCOMPARE(status.status, QStringLiteral("complete"));
        const QString json = m.artifactId + QStringLiteral(".json");
        // Two groups in a fixed order. First the media is flushed, renamed and its folder synced;
        // then the record's JSON is written as ".part", flushed, renamed and its folder synced.
        // Were the record written first, a crash in between could leave a complete record without
        // its file. chopped(4) takes off ".jpg", which the temporary name carries at its end.
        const QStringList expected{QStringLiteral("fsync file"),
                                   QStringLiteral("rename ") + media.chopped(4) + ".<t>.uploading.jpg -> " +
                                       media,
                                   QStringLiteral("fsync folder ") + QFileInfo(s.root()).fileName(),
                                   QStringLiteral("open ") + json + ".part",
                                   QStringLiteral("write"),
                                   QStringLiteral("fsync file"),
                                   QStringLiteral("rename ") + json + ".part -> " + json,
                                   QStringLiteral("fsync folder .metadata")};
        const QStringList steps = ops->plainSteps();
        // Compares the tail alone, because the record's earlier move to transferring writes
        // metadata too.
        QCOMPARE(steps.mid(steps.size() - expected.size()), expected);
        // This list was not cleared above, so it also covers the steps made while preparing.
        QCOMPARE(ops->onUiThread, QStringList());
    }

    // A file-system failure at the flush or the last two stages: no file in the records, no complete record,
    // no upload file left, and 422 "insufficient-storage".
    void failingCommitStages_data() {
        QTest::addColumn<QString>("failAt"); // {root}, {id}: the records folder's and the record's names
        QTest::addColumn<int>("skips");
        QTest::addColumn<QString>("stage");
        // The first "fsync file" belongs to the metadata written when the record moves to
        // transferring. It uses up the one skip, and the second, the upload's own, fails.
        QTest::newRow("upload flush") << "fsync file" << 1 << "flush-and-close";
        // Metadata renames begin with the record's id, so "Cam_" picks out the media file.
        QTest::newRow("rename into place") << "rename Cam_" << 0 << "atomic-rename";
        // The file already has its final name when this fails, so the cleanup must remove it from
        // there too.
        QTest::newRow("folder sync after the rename") << "fsync folder {root}" << 0 << "atomic-rename";
        // The same JSON is opened twice, first for transferring and then for the commit; one skip
        // lets the first pass. By then the media has been renamed and must be taken away again.
        QTest::newRow("metadata commit") << "open {id}.json.part" << 1 << "records-commit";
    }
    void failingCommitStages() {
        QFETCH(QString, failAt);
        QFETCH(int, skips);
        QFETCH(QString, stage);
        auto ops = std::make_shared<records_test::RecordingFileOps>();
        Setup s = makeSetup(ops);
        const QByteArray photo = fixtures_.value(QStringLiteral("photo.jpg"));
        const ArtifactManifestDto m = prepare(s, RecordKind::photo, describe(photo, "image/jpeg", 64, 48));
        // The placeholders are filled in here because the folder and the id exist just after the
        // setup. Arming the failure after prepare() also keeps its steps from using up the skips.
        ops->failAt = QString(failAt)
                          .replace(QStringLiteral("{root}"), QFileInfo(s.root()).fileName())
                          .replace(QStringLiteral("{id}"), m.artifactId);
        ops->failSkips = skips;
        LogCapture logs(LogLevel::Warning);
        QCOMPARE(codeOf([&] {
                     awaitTask(upload(s, m, ArtifactContentKind::media, std::make_shared<MemoryBody>(photo),
                                      photo.size()),
                               std::chrono::seconds(60));
                 }),
                 QStringLiteral("422 insufficient-storage"));
        QVERIFY(ops->failAt.isEmpty()); // the failure was injected where the row says
        const QStringList failed = logs.messages(QStringLiteral("ArtifactTransfer"), LogLevel::Warning)
                                       .filter(QStringLiteral("Failed "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].contains(QStringLiteral(" at ") + stage + QStringLiteral(":")),
                 qPrintable(failed[0]));
        const RecordEntry record = *s.f->records().recordById(m.artifactId);
        // The failure is injected once, so the later write that marks the record as failed goes
        // through.
        QCOMPARE(record.status, RecordStatus::failed);
        QCOMPARE(record.errorCode, QStringLiteral("insufficient-storage"));
        QCOMPARE(itemOf(s, m).status, ArtifactTransferStatus::failed);
        // Lists plain files in the root alone; the .metadata folder, which keeps the failed
        // record, does not count.
        QCOMPARE(QDir(s.root()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(partialFiles(s.root()), QStringList());
        QCOMPARE(s.f->svc().runningUploads(), 0);
    }

    // The received file's flush and the host's probe run at once; both must pass before the rename and the
    // commit, and a failure names the stage that comes first (the flush before the probe).
    void flushBesideProbe_data() {
        QTest::addColumn<bool>("flushFails");
        QTest::addColumn<bool>("probeFails");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("stage");
        QTest::newRow("both pass") << false << false << "ok"
                                   << "";
        // Both sides fail, yet the flush is the one reported, whichever ended first.
        QTest::newRow("flush and probe fail") << true << true << "422 insufficient-storage"
                                              << "flush-and-close";
        QTest::newRow("only the flush fails") << true << false << "422 insufficient-storage"
                                              << "flush-and-close";
        QTest::newRow("only the probe fails") << false << true << "422 invalid-media"
                                              << "media-native-probe";
    }
    void flushBesideProbe() {
        QFETCH(bool, flushFails);
        QFETCH(bool, probeFails);
        QFETCH(QString, code);
        QFETCH(QString, stage);
        // Declared before the file steps and the setup, which refer to it, so it is destroyed
        // after them.
        WatchedProbe probe(probe_, probeFails);
        auto ops = std::make_shared<FlushBesideProbe>(probe);
        Setup s = makeSetup(ops, &probe);
        const QByteArray photo = fixtures_.value(QStringLiteral("photo.jpg"));
        const ArtifactManifestDto m = prepare(s, RecordKind::photo, describe(photo, "image/jpeg", 64, 48));
        ops->steps.clear();
        if (flushFails) {
            ops->failAt = QStringLiteral("fsync file");
            ops->failSkips = 1; // the record's move to transferring syncs its metadata first
        }
        LogCapture logs(LogLevel::Warning);
        QCOMPARE(codeOf([&] {
                     awaitTask(upload(s, m, ArtifactContentKind::media, std::make_shared<MemoryBody>(photo),
                                      photo.size()),
                               std::chrono::seconds(60));
                 }),
                 code);
        // Holds for the failing rows too: the flush must have met a started probe even when one of
        // them then fails.
        QVERIFY(ops->overlapped);
        const QStringList failed = logs.messages(QStringLiteral("ArtifactTransfer"), LogLevel::Warning)
                                       .filter(QStringLiteral("Failed "));
        const RecordEntry record = *s.f->records().recordById(m.artifactId);
        if (stage.isEmpty()) {
            QCOMPARE(failed, QStringList());
            QCOMPARE(record.status, RecordStatus::complete);
            // The checks below are for failures; a complete record has its file in the folder.
            return;
        }
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].contains(QStringLiteral(" at ") + stage + QStringLiteral(":")),
                 qPrintable(failed[0]));
        // Nothing was committed: the file never got its name, the record failed.
        QCOMPARE(ops->plainSteps().filter(QStringLiteral("rename Cam_")), QStringList());
        QCOMPARE(record.status, RecordStatus::failed);
        QCOMPARE(record.errorCode, code.section(QLatin1Char(' '), 1));
        QCOMPARE(QDir(s.root()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(partialFiles(s.root()), QStringList());
        QCOMPARE(s.f->svc().runningUploads(), 0);
    }

    // Records on a volume too small for the upload: 422 "insufficient-storage" before anything is written.
    void smallVolume() {
        // The two functions are halves of one test. The outer run starts this one as a child, and
        // there it must skip, or it would start itself again.
        if (small_volume::insideChild())
            QSKIP("runs as the child of itself");
        // TMPDIR puts the temporary folders of the child on the 64 MB volume, and the argument
        // makes it run just the checks. initTestCase() runs there as well, so the fixtures are
        // made anew on that volume.
        const QString script = QStringLiteral("mount -t tmpfs -o size=64m none \"$LUMIVEX_SMALL_VOLUME\"; "
                                              "TMPDIR=\"$LUMIVEX_SMALL_VOLUME\" \"$0\" smallVolumeChecks");
        // The child's exit code is zero when none of its checks failed.
        QCOMPARE(small_volume::runInNamespace(files_.filePath(QStringLiteral("volume")), script), 0);
    }
    void smallVolumeChecks() {
        if (!small_volume::insideChild())
            QSKIP("runs only inside the small volume's namespace");
        Setup s = makeSetup();
        // Shows that TMPDIR took effect; with the records elsewhere the refusal below would prove
        // nothing.
        QVERIFY(s.root().startsWith(qEnvironmentVariable("LUMIVEX_SMALL_VOLUME")));
        const QByteArray photo = fixtures_.value(QStringLiteral("photo.jpg"));
        const ArtifactManifestDto m = prepare(s, RecordKind::photo, describe(photo, "image/jpeg", 64, 48));
        // The small photo would itself fit on the volume, so the refusal has to come from a check
        // of the free space and not from a write that fails.
        QCOMPARE(codeOf([&] {
                     awaitTask(upload(s, m, ArtifactContentKind::media, std::make_shared<MemoryBody>(photo),
                                      photo.size()));
                 }),
                 QStringLiteral("422 insufficient-storage"));
        QCOMPARE(partialFiles(s.root()), QStringList());
        QCOMPARE(s.f->svc().runningUploads(), 0);
    }
};

// A QCoreApplication is enough, but one is needed: the recording file steps compare their thread
// with the application's.
QTEST_GUILESS_MAIN(TestArtifactReceive)
#include "tst_artifact_receive.moc"
