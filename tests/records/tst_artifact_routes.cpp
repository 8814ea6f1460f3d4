// The controller's artifact routes against a running server: rate limits before authentication, the
// prepare replies by cause, the status reply and cancel, over TLS with the capture device's certificate.

#include "core/secure_random.h"
#include "net/http/json_reply.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "records/artifact_routes.h"
#include "records/artifact_upload_receiver.h"
#include "records/record_metadata_store.h"
#include "records_test_support.h"
#include "transfer_test_support.h"
#include "webcam/protocol/tokens.h"
#include "webcam/session/transfer_trace_adapter.h"

#include <QDir>
#include <QTest>

using namespace transfer_test;

namespace {

constexpr quint16 kPort = 41461; // apart from the ports of the other server tests

// The tests and the Controller share these fixed ids, so a path, a lease and a stored record built
// in different places name the same session or artifact.
const QString session = hexId(0x51);
const QString photoId = hexId(0xa1);
const QString videoId = hexId(0xa2);
const QString peerId = hexId(0xd1); // this controller's id for the capture device

// With no suffix the path names the artifact itself, which GET reads for its status and DELETE
// cancels. The suffixes "/prepare", "/media" and "/poster" reach the POST routes.
QString artifactPath(const QString &artifactId, const QString &suffix = {}) {
    return QStringLiteral("/orvane/remote/webcam/controller-sessions/") + session +
           QStringLiteral("/artifacts/") + artifactId + suffix;
}

// A manifest that prepare accepts unchanged for photoId; refusal cases start from it and alter one
// aspect. The capture time is 2025-10-09 08:53:20 UTC, which prepareHandsOutFreshTokens expects to
// find again in the media file name.
ArtifactManifestDto photoManifest(const QString &id = photoId) {
    ArtifactManifestDto manifest;
    manifest.artifactId = id;
    manifest.kind = RecordKind::photo;
    manifest.capturedAt = UtcTime::fromMillis(1'760'000'000'000);
    // The size of 100 agrees with the 100-byte file laid down for complete records, and the hash
    // has the 64 hex digits of a SHA-256. Tests compare both numbers and hash literally, so a
    // change here must be carried over to them.
    manifest.media = ArtifactMediaDto{.contentType = QStringLiteral("image/jpeg"),
                                      .sizeBytes = 100,
                                      .sha256 = QString(64, QLatin1Char('a')),
                                      .width = 64,
                                      .height = 48};
    return manifest;
}

QByteArray bodyOf(const ArtifactManifestDto &manifest) {
    return QByteArray::fromStdString(encodeArtifactManifest(manifest).dump());
}

// The body stays a null Json when the response had none. code() needs a JSON object; an object
// without a code gives an empty string, so the comparison in the test fails instead of throwing.
struct Reply {
    int status = 0;
    Json body;
    QString code() const { return QString::fromStdString(body.value("code", std::string())); }
};

// A running controller with a receiving lease for one session, paired with a capture device whose
// identity the test holds. Records can be laid down before the store loads them.
struct Controller {
    // Declared before the container so that it is destroyed after it: members go in reverse order,
    // and the container's files live in this directory.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container;
    // One generated identity plays the capture device throughout: the client presents its
    // certificate, the favorite stores its hash, and the fingerprint header repeats that hash. If
    // these differed, the authenticated requests would not be the paired device's.
    StoredSecurityContext capture = generateSecurityContext();
    std::unique_ptr<PeerHttpClient> client;
    QString leaseToken = newToken();

    // stored: records (and their media files by name) in place before the store loads them; receiver: where
    // uploads go, the app's receive pipeline when null.
    explicit Controller(const QList<RecordEntry> &stored = {}, const QMap<QString, QByteArray> &files = {},
                        std::shared_ptr<ArtifactUploadReceiver> receiver = nullptr) {
        container = makeTestContainer(dir);
        const QString root = container->persistence().recordsDirectory();
        if (!stored.isEmpty())
            RecordMetadataStore(root).writeRecordMetadata(stored, {});
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            records_test::writeFile(QDir(root).filePath(it.key()), it.value());
        // As the session coordinator does in the app.
        wireTransferTraces(*container);
        // The limiters' clock stands still: no token comes back while a test sends its requests.
        installArtifactRoutes(
            *container, [] { return int64_t(1'000'000); }, std::move(receiver));
        // A failed start aborts the whole run, since no request of the test could mean anything
        // without the server.
        if (!awaitTask(container->get<ServerNotifier>().startServer(QStringLiteral("Desk"), kPort)))
            qFatal("the controller's server did not start");
        // Waits until the stored records are loaded, so that status changes made at load, such as
        // complete to missingFile, are done before the first request.
        awaitTask(records().initialized());
        // Pairs the capture device by its certificate hash. Requests later send device.id, not
        // device.pairId, in the pair id header.
        FavoriteDevice device;
        device.id = peerId;
        device.fingerprint = capture.certificateHash;
        device.ip = QStringLiteral("127.0.0.1");
        device.port = 41291;
        device.alias = QStringLiteral("Desk cam");
        device.pairId = hexId(0xe1);
        awaitTask(container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(device));
        // The lease has to exist before artifacts can be reserved on its session. Both ids are
        // reserved, so a test that uses only the photo still has the video as a second valid
        // artifact of the same lease.
        svc().createReceivingLease(peerId, leaseToken, session);
        svc().reserveLeaseArtifact(session, photoId);
        svc().reserveLeaseArtifact(session, videoId);
        client = createPeerHttpClient(std::chrono::seconds(5), capture,
                                      std::make_shared<PeerFingerprintStore>(), std::chrono::seconds(20));
    }
    // Waiting for the stop frees kPort for the next Controller, as they all listen on the same
    // port. For the same reason two of them must not be alive at once.
    ~Controller() {
        client.reset();
        awaitTask(container->get<ServerNotifier>().stopServer(true));
    }

    ArtifactTransferService &svc() { return container->get<ArtifactTransferService>(); }
    RecordsNotifier &records() { return container->get<RecordsNotifier>(); }
    // Adds a record through the running notifier, for tests that need one without the load step.
    // Records that must already be complete or failed at load go through the constructor's stored
    // list instead.
    void addRecord(const QString &id, RecordKind kind = RecordKind::photo) {
        awaitTask(records().createRecord(id, kind, CaptureQuality::standard, capture.certificateHash,
                                         QStringLiteral("Desk cam"), std::nullopt));
    }

    // Sends one request and blocks until the reply is there. The body is used for POST only, so
    // callers may pass one with GET or DELETE without effect. An empty token means the lease's own
    // token.
    Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
               bool authenticated = true, const QString &token = {}) {
        PeerRequest request;
        request.method = method;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(kPort) + path);
        // The client is told to expect the controller's own certificate hash, which is read from
        // the running container because the identity belongs to that container.
        request.expectedFingerprint = container->get<SecurityContextNotifier>().state().certificateHash;
        // Without authentication the three headers are left out, but the TLS connection still uses
        // the capture device's certificate. Such a request therefore fails for its missing lease
        // credentials, not for its connection.
        if (authenticated) {
            request.headers.append({"x-webcam-pair-id", peerId.toUtf8()});
            request.headers.append({"x-webcam-fingerprint", capture.certificateHash.toUtf8()});
            request.headers.append(
                {"authorization", "Bearer " + (token.isEmpty() ? leaseToken : token).toUtf8()});
        }
        if (method == "POST") {
            request.headers.append({QByteArray("content-type"), QByteArray("application/json")});
            request.body = body;
        }
        const PeerResponse response = awaitTask(client->send(request));
        Reply reply{response.status, Json()};
        if (!response.body.isEmpty())
            reply.body = Json::parse(response.body.toStdString());
        return reply;
    }
};

} // namespace

// Tests with a _data slot run once per row, and each run builds its own Controller or fixture, so
// limiter counts, leases and records do not carry over. Most go through HTTPS; cancelResults calls
// the transfer service directly to reach states that are hard to time over a connection.
class ArtifactRoutesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The limit column is the number of requests the route lets through while the clock stands
    // still.
    void limitComesBeforeAuthentication_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("limit");
        QTest::newRow("prepare") << QByteArray("POST") << "/prepare" << 30;
        QTest::newRow("media") << QByteArray("POST") << "/media" << 12;
        QTest::newRow("poster") << QByteArray("POST") << "/poster" << 30;
        QTest::newRow("status") << QByteArray("GET") << "" << 120;
        QTest::newRow("cancel") << QByteArray("DELETE") << "" << 30;
    }
    void limitComesBeforeAuthentication() {
        QFETCH(QByteArray, method);
        QFETCH(QString, suffix);
        QFETCH(int, limit);
        Controller c;
        // Requests without credentials use up the allowance too. For media, twelve are answered
        // 401 and the thirteenth gets 429, although that one carries the right headers and token.
        for (int i = 0; i < limit; ++i) {
            const Reply reply = c.send(method, artifactPath(photoId, suffix), "{}", false);
            QCOMPARE(reply.status, 401);
            QCOMPARE(reply.code(), QStringLiteral("transfer-expired"));
        }
        // The next one, though it would authenticate, is refused first.
        const Reply refused = c.send(method, artifactPath(photoId, suffix), bodyOf(photoManifest()));
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.code(), QStringLiteral("rate-limited"));
        QCOMPARE(QString::fromStdString(refused.body.value("message", std::string())),
                 QStringLiteral("rate-limited"));
    }

    // The cause selects the setup in prepareRefusals, and each row breaks one condition while the
    // rest stays valid. Several causes share a code, so the status is compared as well:
    // invalid-artifact-manifest comes with 413, 400 or 409.
    void prepareRefusals_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("body of 65,537 bytes") << "large" << 413 << "invalid-artifact-manifest";
        QTest::newRow("not a manifest") << "invalid" << 400 << "invalid-artifact-manifest";
        QTest::newRow("manifest of another artifact") << "other id" << 409 << "invalid-artifact-manifest";
        QTest::newRow("no record") << "no record" << 404 << "artifact-not-found";
        QTest::newRow("kind differs") << "kind" << 409 << "invalid-artifact-manifest";
        QTest::newRow("wrong lease token") << "token" << 401 << "transfer-expired";
        QTest::newRow("record missing its file") << "missing file" << 409 << "invalid-session-state";
        QTest::newRow("failed, no retry allowed") << "failed" << 409 << "artifact-not-ready";
        QTest::newRow("complete with other media") << "complete other" << 409 << "invalid-artifact-manifest";
    }
    void prepareRefusals() {
        QFETCH(QString, cause);
        QFETCH(int, status);
        QFETCH(QString, code);
        QList<RecordEntry> stored;
        QMap<QString, QByteArray> files;
        // Both causes start from a complete record, but only "complete other" gets the media file
        // as well. That keeps its record complete, so the refusal comes from the differing
        // manifest and not from a lost file.
        if (cause == u"missing file" || cause == u"complete other")
            stored.append(records_test::inStatus(photoId, RecordKind::photo, RecordStatus::complete));
        // A complete record whose media file is gone becomes missingFile at load.
        if (cause == u"complete other")
            files.insert(*stored[0].mediaFileName, QByteArray(100, 'x'));
        // The lease item is left without permission to retry, which is what makes this a refusal.
        // retryOfFailedRecordWithoutCaptureTime grants it and gets 200.
        if (cause == u"failed")
            stored.append(records_test::inStatus(photoId, RecordKind::photo, RecordStatus::failed));
        Controller c(stored, files);
        if (stored.isEmpty() && cause != u"no record")
            c.addRecord(photoId);
        ArtifactManifestDto manifest = photoManifest();
        QByteArray body = bodyOf(manifest);
        QString token;
        // Trailing spaces keep the JSON valid, so the size alone can cause the refusal. 65,537
        // bytes is one more than 64 KiB.
        if (cause == u"large")
            body = body + QByteArray(65537 - body.size(), ' ');
        if (cause == u"invalid")
            body = R"({"artifactId":"x"})";
        if (cause == u"other id")
            body = bodyOf(photoManifest(videoId));
        // The content type and duration change along with the kind, giving a manifest that fits a
        // video. What remains wrong is that the stored record is a photo.
        if (cause == u"kind") {
            manifest.kind = RecordKind::video;
            manifest.media.contentType = QStringLiteral("video/mp4");
            manifest.media.durationMs = 1000;
            body = bodyOf(manifest);
        }
        if (cause == u"token")
            token = newToken();
        // One byte more than the manifest that prepareOfCompleteRecordIsCommitted sends for the
        // same kind of record and has accepted.
        if (cause == u"complete other") {
            manifest.media.sizeBytes = 101;
            body = bodyOf(manifest);
        }
        const Reply reply =
            c.send("POST", artifactPath(photoId, QStringLiteral("/prepare")), body, true, token);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.code(), code);
        QCOMPARE(QString::fromStdString(reply.body.value("message", std::string())), code);
        // Refused in the record moves, after the entry was made: the next prepare reuses it.
        const int kept = cause == u"missing file" || cause == u"failed" ? 1 : 0;
        // The entry and its reserved media name stand or fall together: refusals before the entry
        // was made leave neither behind.
        QCOMPARE(int(c.svc().incomingEntries().entries().size()), kept);
        QCOMPARE(int(c.svc().reservedMediaNames().size()), kept);
    }

    // Follows one artifact from prepare through a repeated prepare, a conflicting one and a status
    // query to cancel. The order matters, since each step checks the state the previous one left.
    void prepareHandsOutFreshTokens() {
        Controller c;
        c.addRecord(photoId);
        const QByteArray body = bodyOf(photoManifest());
        const Reply first = c.send("POST", artifactPath(photoId, QStringLiteral("/prepare")), body);
        QCOMPARE(first.status, 200);
        const PrepareResponseDto firstReply = parsePrepareResponse(first.body);
        // A photo has no poster, and media not yet committed must come with an upload token, which
        // the next line dereferences.
        QVERIFY(!firstReply.poster && !firstReply.media.committed);
        QVERIFY(isValidToken(QStringView(*firstReply.media.uploadToken)));

        // Again, with the keys in another order: accepted, with a new token that replaces the first.
        Json reordered = Json::object();
        const Json manifest = encodeArtifactManifest(photoManifest());
        for (auto it = manifest.rbegin(); it != manifest.rend(); ++it)
            reordered[it.key()] = it.value();
        const Reply second = c.send("POST", artifactPath(photoId, QStringLiteral("/prepare")),
                                    QByteArray::fromStdString(reordered.dump()));
        QCOMPARE(second.status, 200);
        const PrepareResponseDto secondReply = parsePrepareResponse(second.body);
        QVERIFY(secondReply.media.uploadToken != firstReply.media.uploadToken);
        const auto entry = c.svc().incomingEntries().find(compositeKey(session, photoId));
        QVERIFY(entry);
        // The entry keeps only the hash of the token. Matching the second token's hash shows that
        // the first token no longer fits the entry.
        QCOMPARE(entry->mediaTokenHash, hashToken(*secondReply.media.uploadToken));
        QVERIFY(entry->mediaFileName.endsWith(QStringLiteral("_20251009_085320.jpg")));
        QVERIFY(c.svc().reservedMediaNames().contains(entry->mediaFileName));

        const RecordEntry record = *c.records().recordById(photoId);
        QCOMPARE(record.status, RecordStatus::awaitingTransfer);
        QCOMPARE(record.sha256, QString(64, QLatin1Char('a')));
        // Prepare also moves the lease item and the progress state: the item waits for the
        // transfer and may be retried, and the expected size is the manifest's 100 bytes.
        const ArtifactTransferItem item = c.svc().leaseFor(session)->items.value(photoId);
        QCOMPARE(item.status, ArtifactTransferStatus::awaitingTransfer);
        QVERIFY(item.retryAvailable);
        QCOMPARE(c.svc().progress().state().value(session).expectedBytes.value(photoId), 100);

        // Another manifest for the same artifact is refused and changes nothing.
        ArtifactManifestDto changed = photoManifest();
        // One pixel wider, 65 instead of 64, is enough to make it a different manifest. The token
        // hash checked below must still be that of the second reply.
        changed.media.width = 65;
        const Reply refused =
            c.send("POST", artifactPath(photoId, QStringLiteral("/prepare")), bodyOf(changed));
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.code(), QStringLiteral("invalid-artifact-manifest"));
        QCOMPARE(entry->mediaTokenHash, hashToken(*secondReply.media.uploadToken));

        // The status route reports it; cancel removes the record and everything the prepare reserved.
        const Reply status = c.send("GET", artifactPath(photoId));
        QCOMPARE(status.status, 200);
        QCOMPARE(dumpOf(status.body),
                 dumpOf(encodeTransferStatus(
                     {photoId, QStringLiteral("awaitingTransfer"), 0.0, true, std::nullopt})));
        const Reply canceled = c.send("DELETE", artifactPath(photoId));
        QCOMPARE(canceled.status, 200);
        QCOMPARE(dumpOf(canceled.body), QStringLiteral("{}"));
        QVERIFY(!c.records().recordById(photoId));
        QVERIFY(c.svc().incomingEntries().entries().isEmpty());
        QVERIFY(c.svc().reservedMediaNames().isEmpty());
        // The item stays in the lease as canceled, while its id leaves the active ones.
        QCOMPARE(c.svc().leaseFor(session)->items.value(photoId).status, ArtifactTransferStatus::canceled);
        QVERIFY(!c.svc().leaseFor(session)->activeIds.contains(photoId));
    }

    void prepareOfCompleteRecordIsCommitted() {
        const RecordEntry complete =
            records_test::inStatus(photoId, RecordKind::photo, RecordStatus::complete);
        Controller c({complete}, {{*complete.mediaFileName, QByteArray(100, 'x')}});
        // Confirms the setup first: had the load changed the status, the prepare below would test
        // another case.
        QCOMPARE(c.records().recordById(photoId)->status, RecordStatus::complete);
        const Reply reply =
            c.send("POST", artifactPath(photoId, QStringLiteral("/prepare")), bodyOf(photoManifest()));
        QCOMPARE(reply.status, 200);
        // Exact text, so that an upload token or poster in the reply would fail the test:
        // committed media needs no further upload.
        QCOMPARE(dumpOf(reply.body),
                 QStringLiteral(R"({"artifactId":"%1","media":{"committed":true}})").arg(photoId));
        QVERIFY(c.svc().incomingEntries().entries().isEmpty());
        // With nothing to upload, prepare itself finishes the artifact: the item is complete, no
        // longer active, and its progress is 1.0.
        QCOMPARE(c.svc().leaseFor(session)->items.value(photoId).status, ArtifactTransferStatus::complete);
        QVERIFY(!c.svc().leaseFor(session)->activeIds.contains(photoId));
        QCOMPARE(c.svc().progress().state().value(session).fractions.value(photoId), 1.0);

        // Cancel of a complete artifact answers {} and keeps the record.
        const Reply canceled = c.send("DELETE", artifactPath(photoId));
        QCOMPARE(canceled.status, 200);
        QCOMPARE(dumpOf(canceled.body), QStringLiteral("{}"));
        QCOMPARE(c.records().recordById(photoId)->status, RecordStatus::complete);
    }

    void retryOfFailedRecordWithoutCaptureTime() {
        Controller c;
        c.addRecord(photoId);
        awaitTask(c.records().setRecordStatus(
            photoId, RecordStatus::failed,
            RecordStatusFields{.errorCode = QStringLiteral("capture-write-failed")}));
        // The true argument allows the retry on the lease item. The failed record alone would be
        // answered with artifact-not-ready.
        c.svc().setTransferStatus(session, photoId, true, ArtifactTransferStatus::failed,
                                  QStringLiteral("capture-write-failed"));
        const Reply reply =
            c.send("POST", artifactPath(photoId, QStringLiteral("/prepare")), bodyOf(photoManifest()));
        QCOMPARE(reply.status, 200);
        const RecordEntry record = *c.records().recordById(photoId);
        QCOMPARE(record.status, RecordStatus::awaitingTransfer);
        // The record was created without a capture time, so the value found here can only have
        // come from the manifest.
        QCOMPARE(record.capturedAt, photoManifest().capturedAt);
    }

    void uploadsGoToTheReceivePipeline() {
        {
            // The block ends this Controller, and with it the server on kPort, before the second
            // one starts.
            Controller c;
            // The app's pipeline checks the upload token first.
            const Reply real = c.send("POST", artifactPath(photoId, QStringLiteral("/media")), "x");
            QCOMPARE(real.status, 401);
            QCOMPARE(real.code(), QStringLiteral("invalid-upload-token"));
        }

        // Notes each upload that gets past the route and answers 400, which cannot be mistaken for
        // the 401 the route gives when it refuses the lease token itself.
        struct Receiver : ArtifactUploadReceiver {
            QStringList calls;
            QCoro::Task<HttpResponse> receiveArtifactUpload(HttpRequest &, QString sessionId,
                                                            QString artifactId, ArtifactContentKind content,
                                                            ArtifactRequestAuth auth) override {
                calls << sessionId + u' ' + artifactId + u' ' + enumName(content) + u' ' + auth.pairId;
                co_return errorReply(400, QStringLiteral("artifact-size-mismatch"));
            }
        };
        auto receiver = std::make_shared<Receiver>();
        Controller c({}, {}, receiver);
        QCOMPARE(c.send("POST", artifactPath(videoId, QStringLiteral("/poster")), "x").status, 400);
        // A wrong lease token is stopped at the route. The call list below therefore holds the
        // poster upload only, with the pair id the route passed on.
        QCOMPARE(
            c.send("POST", artifactPath(videoId, QStringLiteral("/media")), "x", true, newToken()).status,
            401);
        QCOMPARE(receiver->calls,
                 QStringList{session + u' ' + videoId + QStringLiteral(" poster ") + peerId});
    }

    // The recordKept column tells whether the record is still there after the cancel. An item
    // already canceled loses a leftover record too, whereas a missing lease leaves the record
    // alone.
    void cancelResults_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("recordKept");
        using R = ArtifactTransferCancelResult;
        QTest::newRow("no lease") << "no lease" << int(R::notActive) << true;
        QTest::newRow("no record") << "no record" << int(R::notActive) << false;
        QTest::newRow("requested, nothing received") << "requested" << int(R::canceled) << false;
        QTest::newRow("upload running") << "uploading" << int(R::canceled) << false;
        QTest::newRow("upload completes while it stops") << "completes" << int(R::alreadyComplete) << true;
        QTest::newRow("item canceled already") << "item canceled" << int(R::alreadyCanceled) << false;
        QTest::newRow("item complete") << "item complete" << int(R::alreadyComplete) << true;
    }
    void cancelResults() {
        QFETCH(QString, setup);
        QFETCH(int, result);
        QFETCH(bool, recordKept);
        TransferFixture f;
        if (setup != u"no record")
            awaitTask(f.records().createRecord(photoId, RecordKind::photo, CaptureQuality::standard,
                                               fingerprintOf('a'), QStringLiteral("Cam"), std::nullopt));
        if (setup != u"no lease") {
            f.svc().createReceivingLease(peerId, tokenOf('a'), session);
            f.svc().reserveLeaseArtifact(session, photoId);
        }
        if (setup == u"item canceled")
            f.svc().setTransferStatus(session, photoId, false, ArtifactTransferStatus::canceled);
        if (setup == u"item complete")
            f.svc().setTransferStatus(session, photoId, false, ArtifactTransferStatus::complete);

        // Stays null for the setups without a running upload, and the checks on the entry below
        // are skipped for them.
        std::shared_ptr<IncomingArtifactEntry> entry;
        const QString temp = f.dir.filePath(QStringLiteral("Cam.uploading.jpg"));
        const QString media = f.dir.filePath(QStringLiteral("Cam.jpg"));
        bool readingStopped = false;
        if (setup == u"uploading" || setup == u"completes") {
            // Both files exist, so a cancel has to remove the partial upload as well as the media
            // already in place.
            records_test::writeFile(temp, "part");
            records_test::writeFile(media, "media");
            entry = std::make_shared<IncomingArtifactEntry>();
            entry->sessionId = session;
            entry->manifest = photoManifest();
            entry->mediaFileName = QStringLiteral("Cam.jpg");
            entry->mediaPath = media;
            entry->mediaInPlace = true;
            entry->tempPath = temp;
            entry->mediaTokenHash = hashToken(tokenOf('m'));
            Completer<> done;
            entry->uploadDone = done;
            const bool completes = setup == u"completes";
            // A shared pointer captured here would make the entry own itself through its own
            // callback and never be freed. The plain pointer holds because the local entry
            // outlives the cancel.
            IncomingArtifactEntry *raw = entry.get();
            // Plays the upload that ends when its reading is stopped. In the "completes" case it
            // sets completed before done, so whoever waits for the upload to end finds the result
            // already there.
            entry->cancelBodyReading = [&readingStopped, done, completes, raw]() mutable -> QCoro::Task<> {
                readingStopped = true;
                if (completes)
                    raw->completed = true;
                done.complete();
                co_return;
            };
            // Registers what a prepare would have left: the entry, the reserved name and the
            // expected size. Without these the checks for their removal would pass with nothing to
            // remove.
            f.svc().incomingEntries().insert(compositeKey(session, photoId), entry);
            f.svc().reservedMediaNames().insert(entry->mediaFileName);
            f.progress().setExpectedSizes({{photoId, 100}}, session);
        }

        const ArtifactTransferCancelResult outcome =
            awaitTask(f.svc().cancelIncomingArtifact(session, photoId));
        QCOMPARE(int(outcome), result);
        QCOMPARE(f.records().recordById(photoId).has_value(), recordKept && setup != u"no record");
        if (entry) {
            // Holds for "completes" too: the entry is marked canceled and its token dropped even
            // though the upload finished and the result is alreadyComplete.
            QVERIFY(readingStopped && entry->canceled && !entry->mediaTokenHash);
        }
        if (outcome == ArtifactTransferCancelResult::canceled) {
            const ArtifactTransferItem item = f.svc().leaseFor(session)->items.value(photoId);
            // A canceled item allows no retry and carries transfer-expired as its error code.
            QCOMPARE(item, (ArtifactTransferItem{photoId, ArtifactTransferStatus::canceled, false,
                                                 QStringLiteral("transfer-expired")}));
            QVERIFY(!f.svc().leaseFor(session)->activeIds.contains(photoId));
            QVERIFY(f.svc().incomingEntries().entries().isEmpty());
            QVERIFY(f.svc().reservedMediaNames().isEmpty());
            QVERIFY(!f.progress().state().contains(session));
            QVERIFY(!QFile::exists(temp) && !QFile::exists(media));
        }
        // The upload won the race, so its media file must survive the cancel.
        if (setup == u"completes")
            QVERIFY(QFile::exists(media));
    }
};

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(ArtifactRoutesTest)
#include "tst_artifact_routes.moc"
