// Transfer leases: opening, reservation limits, expiry, teardown by session, lease, device and shutdown,
// the keep-awake reasons, capture staging, and the authentication of artifact requests.

#include "net/http/http_types.h"
#include "records/artifact_transfer_service.h"
#include "records/record_paths.h"
#include "transfer_test_support.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace transfer_test;

namespace {

// Leases are looked up by session id, and the same session, peer and artifact ids recur in test
// after test. They cannot collide, because a test builds its own TransferFixture, and so its own
// service, before using them.
const QString controllerId = hexId(0xc1);
const QString session = hexId(0x51);
const QString artifact = hexId(0xa1);

// QVERIFY expands to a plain return on failure, so this helper has to return void. A failed open
// is recorded as a test failure, but only this helper is left; the calling test carries on.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A photo or a video with its poster, written into capture-temp (or where told).
CaptureResult captureIn(const QString &folder, RecordKind kind, int width = 640) {
    CaptureResult result;
    result.path =
        folder + (kind == RecordKind::photo ? QStringLiteral("/shot.jpg") : QStringLiteral("/clip.mp4"));
    writeBytes(result.path, "media");
    result.width = width;
    result.height = 480;
    // Matches the five bytes of "media" written above, as the poster's 6 matches "poster". The
    // digests are just one character repeated 64 times, not hashes of these bytes, so a test that
    // really checks content needs computed values here.
    result.sizeBytes = 5;
    result.sha256 = QString(64, QLatin1Char('b'));
    if (kind == RecordKind::video) {
        result.durationMs = 2000;
        // The poster is a CaptureResult of its own, held by shared pointer, with no poster and no
        // duration set. A photo leaves result.poster empty, so only video captures may have it
        // dereferenced.
        auto poster = std::make_shared<CaptureResult>();
        poster->path = folder + QStringLiteral("/poster.jpg");
        writeBytes(poster->path, "poster");
        poster->width = 320;
        poster->height = 240;
        poster->sizeBytes = 6;
        poster->sha256 = QString(64, QLatin1Char('c'));
        result.poster = poster;
    }
    return result;
}

// One call of an ArtifactStatusCallback, with the fields in the order of the callback's arguments.
// The callbacks below append with brace initialisation, so reordering the fields would break them.
struct StatusReport {
    ArtifactTransferStatus status;
    double progress;
    bool retry;
    std::optional<QString> code;
};

} // namespace

// Drives the transfer service directly, with no network. Time is split in two: expiry is judged
// against f.clock, which tests move by hand, while the expiry timer runs on the real event loop.
// Coroutine methods go through awaitTask, and protocolCodeOf turns a thrown protocol error into
// "status code" text. Checks then read the service's lease list, queues and entry registries, plus
// the fixture's keep-awake reasons, progress and traces.
class TransferLeasesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both refused attempts use another peer and another token, and the second also another role.
    // Had either one overwritten the lease, the checks on device, role, token and hash below would
    // show it.
    void secondLeaseForSessionIsBusyAndChangesNothing() {
        TransferFixture f;
        f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        QCOMPARE(protocolCodeOf([&] { f.svc().openSendingLease(hexId(0xc2), tokenOf('b'), session); }),
                 QStringLiteral("409 webcam-busy"));
        QCOMPARE(protocolCodeOf([&] { f.svc().createReceivingLease(hexId(0xc2), tokenOf('b'), session); }),
                 QStringLiteral("409 webcam-busy"));
        QCOMPARE(f.svc().state().size(), 1);
        QCOMPARE(f.svc().state().first().pairedDeviceId, controllerId);
        QCOMPARE(f.svc().state().first().role, ArtifactTransferLeaseRole::sendingCapture);
        QCOMPARE(f.svc().leaseToken(session), tokenOf('a'));
        QCOMPARE(f.svc().leaseTokenHash(session), hashToken(tokenOf('a')));
        // Opening sets no expiry; a lease gets one only once extendLease is called.
        QVERIFY(!f.svc().state().first().expiresAt);
        QCOMPARE(f.svc().state().first().createdAt, f.clock);
    }

    // Counterpart of the sending lease above, where leaseToken returns the token itself. For a
    // receiving lease it returns nullopt, so later requests can be matched only by hash.
    void receivingLeaseKeepsOnlyTheTokenHash() {
        TransferFixture f;
        f.svc().createReceivingLease(controllerId, tokenOf('a'), session);
        QCOMPARE(f.svc().leaseToken(session), std::nullopt);
        QCOMPARE(f.svc().leaseTokenHash(session), hashToken(tokenOf('a')));
        // Other checks call hashToken on the expected side too and would miss a change in the
        // function itself. This fixed literal, the SHA-256 of "abc" in lowercase hex, pins the
        // algorithm and the text form.
        QCOMPARE(hashToken(QStringLiteral("abc")),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // Two separate limits are tested: 8 active artifacts at once (429) and 100 reserved over the
    // life of the lease (413). Both report the code rate-limited, so only the HTTP status tells
    // them apart.
    void reservationLimits() {
        TransferFixture f;
        QCOMPARE(protocolCodeOf([&] { f.svc().reserveLeaseArtifact(session, artifact); }),
                 QStringLiteral("404 session-not-found"));
        f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        // An open lease alone does not keep the machine awake; the reason appears with the first
        // active artifact and goes with the last.
        QVERIFY(!f.keepsAwakeFor(session));
        for (int i = 0; i < 8; ++i)
            f.svc().reserveLeaseArtifact(session, hexId(i));
        // Ids 0 to 7 are now active, which is exactly the limit.
        QVERIFY(f.keepsAwakeFor(session));
        // Known ids are accepted again without change, also at the limit.
        const ArtifactTransferLease before = *f.svc().leaseFor(session);
        f.svc().reserveLeaseArtifact(session, hexId(3));
        QCOMPARE(*f.svc().leaseFor(session), before);
        // A new item starts as reserved, with no retry on offer and no error code.
        QCOMPARE(before.items.value(hexId(3)),
                 (ArtifactTransferItem{hexId(3), ArtifactTransferStatus::reserved, false, std::nullopt}));
        // Id 8 is the ninth distinct id while eight are active, so it is refused, unlike id 3,
        // which was already known.
        QCOMPARE(protocolCodeOf([&] { f.svc().reserveLeaseArtifact(session, hexId(8)); }),
                 QStringLiteral("429 rate-limited"));

        // Finished artifacts make room among the active ones, up to 100 reserved in all.
        for (int i = 0; i < 8; ++i)
            f.svc().deactivateLeaseArtifact(session, hexId(i));
        // Deactivating ends the keep-awake reason but keeps the lease and its reserved ids, which
        // still count towards the total.
        QVERIFY(!f.keepsAwakeFor(session));
        // Each id is deactivated before the next is reserved, so at most one is active and the
        // limit of 8 never interferes. The total grows from 8 by 92 to 100.
        for (int i = 8; i < 100; ++i) {
            f.svc().reserveLeaseArtifact(session, hexId(i));
            f.svc().deactivateLeaseArtifact(session, hexId(i));
        }
        QCOMPARE(f.svc().leaseFor(session)->reservedIds.size(), 100);
        // Nothing is active here, so the refusal of this 101st id can come only from the total
        // limit.
        QCOMPARE(protocolCodeOf([&] { f.svc().reserveLeaseArtifact(session, hexId(100)); }),
                 QStringLiteral("413 rate-limited"));
        // A refused reservation must not cost the session its lease.
        QVERIFY(f.svc().leaseFor(session));
    }

    // Release undoes a reservation completely: the id leaves reservedIds, activeIds and items.
    // Deactivation, by contrast, leaves the id reserved. Once staging has created an outgoing
    // entry, release must change nothing.
    void releaseRemovesOnlyAnUnusedReservation() {
        TransferFixture f;
        f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        f.svc().reserveLeaseArtifact(session, hexId(0xa2));
        f.svc().releaseReservedArtifact(session, hexId(0xa2));
        ArtifactTransferLease lease = *f.svc().leaseFor(session);
        QCOMPARE(lease.reservedIds, QSet<QString>{artifact});
        QCOMPARE(lease.activeIds, QSet<QString>{artifact});
        QVERIFY(!lease.items.contains(hexId(0xa2)));

        // Staged: the artifact has an outgoing entry and stays.
        const CaptureResult capture = captureIn(f.captureTemp(), RecordKind::photo);
        awaitTask(f.svc().stageCapturedArtifact(artifact, hexId(0xee), f.clock, Device{}, RecordKind::photo,
                                                capture, {}, CaptureQuality::standard, session,
                                                std::nullopt));
        // Copied again after staging, since staging changes the item's status. The copy does not
        // follow later changes, which is what makes the comparison after the release meaningful.
        lease = *f.svc().leaseFor(session);
        f.svc().releaseReservedArtifact(session, artifact);
        QCOMPARE(*f.svc().leaseFor(session), lease);
        QVERIFY(f.keepsAwakeFor(session));
        f.svc().releaseReservedArtifact(hexId(0x99), artifact); // no lease: nothing
    }

    // Covers the whole life of the expiry: no timer without a lease, one timer after extending,
    // replacement on a second call, the exact expiry boundary, and the teardown that the timeout
    // sets off.
    void extendLeaseArmsOneExpiryTimerThatTearsDown() {
        TransferFixture f;
        f.svc().extendLease(session);
        QVERIFY(!f.svc().leaseExpiryTimer(session));

        f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        // Gives the session a progress record, so that the later check that teardown removed it
        // has something to prove.
        f.progress().setExpectedSizes({{artifact, 100}}, session);
        f.svc().extendLease(session);
        QTimer *first = f.svc().leaseExpiryTimer(session);
        QVERIFY(first && first->isActive() && first->isSingleShot());
        // 1,800,000 ms is 30 minutes.
        QCOMPARE(first->interval(), 1'800'000);

        // Moves only the fixture's clock. The running timer does not notice, so nothing fires in
        // between.
        f.clock = f.clock.addMillis(10 * 60 * 1000);
        f.svc().extendLease(session);
        QTimer *second = f.svc().leaseExpiryTimer(session);
        QVERIFY(second && second != first && second->isActive());
        // The replaced timer is read after the second extendLease call, so it must be stopped at
        // once yet still exist here. Deleting it directly inside extendLease would make this line
        // read freed memory.
        QVERIFY(!first->isActive());
        // The new expiry counts from the time of the second call and is not added to the old one.
        // With the start at 0, the second call comes at minute 10 and the lease expires at minute
        // 40, not at minute 60.
        QCOMPARE(f.svc().leaseFor(session)->expiresAt, f.clock.addMicros(1'800'000'000));

        // Not expired at the very expiry instant, expired just after.
        f.clock = f.clock.addMicros(1'800'000'000);
        QVERIFY(!f.svc().isLeaseExpired(*f.svc().leaseFor(session)));
        // Passes by not throwing: the expiry comparison is strict, so a lease is still valid when
        // the clock equals expiresAt.
        f.svc().findLeaseOrThrow(session);
        // One microsecond more is enough. The lease is then refused although it is still in the
        // list, because the timer has not fired yet.
        f.clock = f.clock.addMicros(1);
        QCOMPARE(protocolCodeOf([&] { f.svc().findLeaseOrThrow(session); }),
                 QStringLiteral("401 transfer-expired"));

        // The armed timer's own timeout, without the wait.
        second->start(0);
        // Teardown runs asynchronously from the timeout, so the loop has to be turned until the
        // lease is gone. The checks below would otherwise run too early.
        QVERIFY(spinUntil([&] { return f.svc().state().isEmpty(); }));
        QVERIFY(!f.svc().leaseExpiryTimer(session));
        QCOMPARE(f.svc().leaseTokenHash(session), std::nullopt);
        QCOMPARE(f.svc().leaseToken(session), std::nullopt);
        QVERIFY(!f.progress().state().contains(session));
        QVERIFY(!f.keepsAwakeFor(session));
        QVERIFY(f.svc().sendQueues().isEmpty());
    }

    // Clean-up here is by lease id, not by session id. Two leases opened one after the other under
    // the same session id get different lease ids, and this is what protects the newer one from a
    // late clean-up.
    void failedStartRemovesOnlyItsOwnLease() {
        TransferFixture f;
        const ArtifactTransferLeaseId first =
            f.svc().createReceivingLease(controllerId, tokenOf('a'), session);
        awaitTask(f.svc().cleanupLeaseTransfers(first));
        QVERIFY(f.svc().state().isEmpty());

        const ArtifactTransferLeaseId second =
            f.svc().createReceivingLease(controllerId, tokenOf('b'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        QVERIFY(!(first == second));
        // The first start's clean-up comes late: the lease now under this session id is another one.
        awaitTask(f.svc().cleanupLeaseTransfers(first));
        // The stale id must leave the second lease whole, including its token hash and its
        // keep-awake reason.
        QCOMPARE(f.svc().state().size(), 1);
        QCOMPARE(f.svc().leaseTokenHash(session), hashToken(tokenOf('b')));
        QVERIFY(f.keepsAwakeFor(session));
        // The same call with the current id does remove the lease, so the earlier one did nothing
        // because of the id and not because clean-up was broken.
        awaitTask(f.svc().cleanupLeaseTransfers(second));
        QVERIFY(f.svc().state().isEmpty());
        QVERIFY(!f.keepsAwakeFor(session));
    }

    // Sessions 1 and 3 belong to controllerId and session 2 to another device, so clean-up by
    // device must end two leases and spare one. The spared lease is a receiving one and the others
    // are sending ones.
    void cleanupByDeviceAndShutdown() {
        TransferFixture f;
        const QString other = hexId(0xc2);
        f.svc().openSendingLease(controllerId, tokenOf('a'), hexId(1));
        f.svc().createReceivingLease(other, tokenOf('b'), hexId(2));
        f.svc().openSendingLease(controllerId, tokenOf('c'), hexId(3));
        for (int s = 1; s <= 3; ++s)
            f.svc().reserveLeaseArtifact(hexId(s), artifact);
        // Only session 1 gets a timer, to show that clean-up by device also disposes of the expiry
        // timer.
        f.svc().extendLease(hexId(1));

        awaitTask(f.svc().cleanupDeviceTransfers(controllerId));
        QCOMPARE(f.svc().state().size(), 1);
        QCOMPARE(f.svc().state().first().sessionId, hexId(2));
        QVERIFY(!f.keepsAwakeFor(hexId(1)) && !f.keepsAwakeFor(hexId(3)));
        QVERIFY(f.keepsAwakeFor(hexId(2)));
        QVERIFY(!f.svc().leaseExpiryTimer(hexId(1)));

        // With session 2 still open, the service now holds leases of two devices and both roles,
        // so ending everything cannot pass by handling just one of them.
        f.svc().openSendingLease(controllerId, tokenOf('d'), hexId(4));
        f.svc().reserveLeaseArtifact(hexId(4), artifact);
        awaitTask(f.svc().endAllTransfers());
        QVERIFY(f.svc().state().isEmpty());
        QVERIFY(f.keepAwake().reasons().isEmpty());

        // Without a lease only the keep-awake reason goes (nothing else to do).
        f.keepAwake().setKeepAwakeReason(QStringLiteral("webcam-transfer:") + hexId(9), true);
        awaitTask(f.svc().cleanupSessionTransfers(hexId(9)));
        QVERIFY(f.keepAwake().reasons().isEmpty());
    }

    void disposeDropsEveryReason() {
        TransferFixture f;
        f.keepAwake().setKeepAwakeReason(QStringLiteral("webcam-live"), true);
        f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        f.svc().extendLease(session);
        // Destroys the service while a lease, an active artifact and an expiry timer exist, with
        // no clean-up awaited first. The destructor must withdraw the service's own reasons;
        // webcam-live was set by someone else and has to remain.
        f.service.reset();
        QCOMPARE(f.keepAwake().reasons(), QSet<QString>{QStringLiteral("webcam-live")});
    }

    // The expected text has two forms, matching the two catch blocks in the test: "status code"
    // for a WebcamProtocolError and the bare message for a FormatError. The "staged" row is the
    // control that shows the common setup is valid.
    void stagingChecks_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no lease") << "none"
                                  << "404 session-not-found";
        QTest::newRow("receiving lease") << "receiving"
                                         << "401 transfer-expired";
        QTest::newRow("not reserved") << "unreserved"
                                      << "401 transfer-expired";
        QTest::newRow("expired") << "expired"
                                 << "401 transfer-expired";
        QTest::newRow("media outside capture-temp") << "outside"
                                                    << "422 capture-write-failed";
        QTest::newRow("photo wider than 4096") << "too wide"
                                               << "Integer outside bounds";
        QTest::newRow("staged") << "ok"
                                << "no error";
    }
    void stagingChecks() {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        TransferFixture f;
        // Only "receiving" and "none" differ here; the remaining rows start from a sending lease.
        if (setup == u"receiving")
            f.svc().createReceivingLease(controllerId, tokenOf('a'), session);
        else if (setup != u"none")
            f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        // The receiving lease gets its reservation too, so its role is the only reason left to
        // refuse it. Without a lease the call itself would throw 404, outside the try block below.
        if (setup != u"none" && setup != u"unreserved")
            f.svc().reserveLeaseArtifact(session, artifact);
        if (setup == u"expired") {
            f.svc().extendLease(session);
            // One millisecond past the 30 minutes. The real timer is nowhere near firing, so
            // staging meets a lease that is present but expired, not a missing one.
            f.clock = f.clock.addMillis(30 * 60 * 1000 + 1);
        }
        const QString folder =
            setup == u"outside" ? f.dir.filePath(QStringLiteral("elsewhere")) : f.captureTemp();
        // 4097 is the first width above the limit of 4096 named by the row.
        const CaptureResult capture = captureIn(folder, RecordKind::photo, setup == u"too wide" ? 4097 : 640);
        QList<StatusReport> reports;
        ArtifactStatusCallback onStatus = [&](ArtifactTransferStatus s, double p, bool r,
                                              const std::optional<QString> &c) {
            reports.append({s, p, r, c});
        };
        QString outcome = QStringLiteral("no error");
        // Turning the result into text lets a single comparison serve successes and failures
        // alike. Exceptions of other types are not caught and fail the test.
        try {
            awaitTask(f.svc().stageCapturedArtifact(artifact, hexId(0xee), f.clock, Device{},
                                                    RecordKind::photo, capture, onStatus,
                                                    CaptureQuality::high, session, QStringLiteral("Cam")));
        } catch (const WebcamProtocolError &e) {
            outcome = QString::number(e.httpStatus()) + QLatin1Char(' ') + e.code();
        } catch (const FormatError &e) {
            outcome = QString::fromUtf8(e.what());
        }
        QCOMPARE(outcome, expected);
        const QString marker = QDir(f.captureTemp()).filePath(artifact + QStringLiteral(".manifest.json"));
        // A refusal has to come before any side effect: no status report, no outgoing entry,
        // nothing queued and no manifest file on disk.
        if (expected != u"no error") {
            QVERIFY(reports.isEmpty());
            QVERIFY(f.svc().outgoingEntries().entries().isEmpty());
            QVERIFY(f.svc().sendQueues().isEmpty());
            QVERIFY(!QFile::exists(marker));
            return;
        }
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].status, ArtifactTransferStatus::awaitingTransfer);
        QCOMPARE(reports[0].progress, 0.0);
        // Retry is offered from the moment of staging, before any attempt to send, and the lease
        // item checked next says the same.
        QVERIFY(reports[0].retry && !reports[0].code);
        QCOMPARE(f.svc().leaseFor(session)->items.value(artifact).status,
                 ArtifactTransferStatus::awaitingTransfer);
        QVERIFY(f.svc().leaseFor(session)->items.value(artifact).retryAvailable);
        // The queue is keyed by session alone, while the outgoing entry needs session and artifact
        // together.
        QCOMPARE(f.svc().sendQueues().value(session), QStringList{artifact});
        const auto entry = f.svc().outgoingEntries().find(compositeKey(session, artifact));
        QVERIFY(entry);
        QCOMPARE(entry->mediaPath, capture.path);
        QCOMPARE(entry->manifestPath, marker);
        QVERIFY(!entry->sentFromRecords);

        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json json = Json::parse(file.readAll().toStdString());
        QStringList keys;
        for (auto it = json.begin(); it != json.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The order is checked as well as the names. Iteration must give insertion order, since
        // sorted keys would begin with artifactId.
        QCOMPARE(keys, (QStringList{"schemaVersion", "sessionId", "artifactId", "createdAt", "mediaPath",
                                    "manifest"}));
        // The manifest on disk must be the same encoding as that of the entry in memory, compared
        // as dumped text so that key order counts too.
        QCOMPARE(dumpOf(json["manifest"]), dumpOf(encodeArtifactManifest(entry->manifest)));
        QCOMPARE(QString::fromStdString(json["manifest"]["quality"].get<std::string>()),
                 QStringLiteral("high"));
        // No partly written file may remain in the folder once staging has finished.
        QVERIFY(QDir(f.captureTemp()).entryList({QStringLiteral("*.uploading")}, QDir::Files).isEmpty());
    }

    // A video is used because it has three files to delete: the media, its poster and the manifest
    // marker.
    void teardownReportsAndDeletesUnsentArtifacts() {
        TransferFixture f;
        f.svc().openSendingLease(controllerId, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        const CaptureResult capture = captureIn(f.captureTemp(), RecordKind::video);
        QList<StatusReport> reports;
        ArtifactStatusCallback onStatus = [&](ArtifactTransferStatus s, double p, bool r,
                                              const std::optional<QString> &c) {
            reports.append({s, p, r, c});
        };
        Device controller;
        controller.alias = QStringLiteral("Phone");
        awaitTask(f.svc().stageCapturedArtifact(artifact, hexId(0xee), f.clock, controller, RecordKind::video,
                                                capture, onStatus, CaptureQuality::standard, session,
                                                std::nullopt));
        // Fetched before the teardown, which empties the registry; its cancel state and manifest
        // path are still needed afterwards.
        const auto entry = f.svc().outgoingEntries().find(compositeKey(session, artifact));
        // Drops what staging may have traced, so the count of one below belongs to the teardown
        // alone.
        f.traces.clear();

        awaitTask(f.svc().cleanupSessionTransfers(session));
        // The first report is the awaitingTransfer from staging, the second comes from the
        // teardown. It withdraws the retry that staging had offered, as the files are gone.
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[1].status, ArtifactTransferStatus::failed);
        QVERIFY(!reports[1].retry);
        QCOMPARE(reports[1].code, QStringLiteral("transfer-expired"));
        // Both signs are needed: the flag for code that looks at the entry later, the completed
        // token for code already waiting on it.
        QVERIFY(entry->canceled && entry->cancelToken.isCompleted());
        QVERIFY(!QFile::exists(capture.path));
        QVERIFY(!QFile::exists(capture.poster->path));
        QVERIFY(!QFile::exists(entry->manifestPath));
        QVERIFY(f.svc().outgoingEntries().entries().isEmpty());
        QCOMPARE(f.traces.size(), 1);
        QCOMPARE(f.traces[0].event, QStringLiteral("failed"));
        QVERIFY(f.traces[0].final);
        QCOMPARE(dumpOf(f.traces[0].extra["reason"]), dumpOf(Json("transfer-expired")));
        QCOMPARE(dumpOf(f.traces[0].fields["direction"]), dumpOf(Json("send")));
        QCOMPARE(dumpOf(f.traces[0].fields["device"]), dumpOf(Json("Phone")));
        QCOMPARE(dumpOf(f.traces[0].fields["kind"]), dumpOf(Json("video")));
        // Counts the media only: 5 bytes, not the 11 that media and poster make together.
        QCOMPARE(dumpOf(f.traces[0].fields["fileBytes"]), dumpOf(Json(5)));
        QVERIFY(f.svc().state().isEmpty());
    }

    // The entry is built by hand and put straight into the registry, imitating an upload in
    // progress without an HTTP request. Its file name is reserved as well, because teardown has to
    // give that name back.
    void teardownStopsIncomingUploads() {
        TransferFixture f;
        f.svc().createReceivingLease(controllerId, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        const QString temp = f.dir.filePath(QStringLiteral("x.uploading"));
        const QString poster = f.dir.filePath(QStringLiteral("poster.jpg"));
        writeBytes(temp, "part");
        writeBytes(poster, "poster");
        auto entry = std::make_shared<IncomingArtifactEntry>();
        entry->sessionId = session;
        entry->manifest.artifactId = artifact;
        entry->mediaFileName = QStringLiteral("Cam_1.mp4");
        entry->mediaTokenHash = hashToken(tokenOf('m'));
        entry->tempPath = temp;
        entry->posterPath = poster;
        entry->posterInPlace = true;
        // Stands for the end of the running upload. The entry and the lambda below hold copies, so
        // completing one must be seen through the other.
        Completer<> uploadDone;
        entry->uploadDone = uploadDone;
        bool readingCanceled = false;
        // The captures live in the closure stored in the entry, not in the coroutine frame, so the
        // entry must outlive the task; the local pointer sees to that. The lambda is mutable
        // because complete() is called on its captured copy.
        entry->cancelBodyReading = [&readingCanceled, uploadDone]() mutable -> QCoro::Task<> {
            readingCanceled = true;
            // The upload ends once its reading stops.
            uploadDone.complete();
            co_return;
        };
        f.svc().incomingEntries().insert(compositeKey(session, artifact), entry);
        f.svc().reservedMediaNames().insert(entry->mediaFileName);

        awaitTask(f.svc().cleanupSessionTransfers(session));
        QVERIFY(readingCanceled);
        QVERIFY(entry->canceled);
        // The token hash is cleared along with the temp path, so the media token has nothing left
        // to match against.
        QVERIFY(!entry->mediaTokenHash && !entry->tempPath);
        QVERIFY(!QFile::exists(temp));
        QVERIFY(!QFile::exists(poster));
        QVERIFY(f.svc().reservedMediaNames().isEmpty());
        QVERIFY(f.svc().incomingEntries().entries().isEmpty());
        QCOMPARE(f.traces.size(), 1);
        QCOMPARE(dumpOf(f.traces[0].fields["direction"]), dumpOf(Json("receive")));
        QCOMPARE(dumpOf(f.traces[0].fields["filename"]), dumpOf(Json("Cam_1.mp4")));
        QVERIFY(f.svc().state().isEmpty());
    }

    // Starting from a valid request, a row brings in one deviation. A refusal gives no reason, so
    // a row with two things wrong would not show which check caught it.
    void authentication_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid") << "" << true;
        QTest::newRow("fingerprint header in upper case") << "upper fingerprint" << true;
        QTest::newRow("session id not opaque") << "bad session" << false;
        QTest::newRow("artifact id not opaque") << "bad artifact" << false;
        QTest::newRow("no pair id header") << "no pair id" << false;
        QTest::newRow("no fingerprint header") << "no fingerprint" << false;
        QTest::newRow("no authorization") << "no authorization" << false;
        QTest::newRow("token of 42 characters") << "short token" << false;
        QTest::newRow("other scheme") << "basic" << false;
        QTest::newRow("unknown pair id") << "unknown device" << false;
        QTest::newRow("device without its pair id") << "unpaired device" << false;
        QTest::newRow("fingerprint header of another device") << "wrong fingerprint" << false;
        QTest::newRow("no client certificate") << "no certificate" << false;
        QTest::newRow("client certificate of another device") << "other certificate" << false;
        QTest::newRow("lease of another peer") << "other peer" << false;
        QTest::newRow("no lease") << "no lease" << false;
        QTest::newRow("sending lease") << "sending lease" << false;
        QTest::newRow("artifact never reserved") << "unreserved artifact" << false;
        QTest::newRow("lease expired") << "expired" << false;
        QTest::newRow("wrong lease token") << "wrong token" << false;
    }
    void authentication() {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        TransferFixture f;
        const QString deviceId = hexId(0xd1);
        const QString otherId = hexId(0xd2);
        const QString unpairedId = hexId(0xd3);
        // Three known devices: the one making the valid request, a second one to borrow a
        // fingerprint or own the lease, and a third whose last argument is left empty for the
        // "unpaired device" row.
        f.addFavorite(deviceId, fingerprintOf('a'), hexId(0xe1));
        f.addFavorite(otherId, fingerprintOf('b'), hexId(0xe2));
        f.addFavorite(unpairedId, fingerprintOf('c'), std::nullopt);
        const QString token = tokenOf('T');
        // Ids that are not opaque (upper case) name a lease and a reservation all the same, so only the
        // id check can refuse them.
        const QString pathSession = change == u"bad session" ? hexId(0xab).toUpper() : session;
        const QString pathArtifact = change == u"bad artifact" ? hexId(0xcd).toUpper() : artifact;

        if (change == u"sending lease")
            f.svc().openSendingLease(deviceId, token, pathSession);
        else if (change == u"other peer")
            f.svc().createReceivingLease(otherId, token, pathSession);
        else if (change != u"no lease")
            f.svc().createReceivingLease(deviceId, token, pathSession);
        // Reserving without a lease would throw, so that row has to skip this step too.
        if (change != u"no lease" && change != u"unreserved artifact")
            f.svc().reserveLeaseArtifact(pathSession, pathArtifact);
        if (change == u"expired") {
            f.svc().extendLease(pathSession);
            f.clock = f.clock.addMillis(30 * 60 * 1000 + 1);
        }

        // The valid request. The changes below each alter it for their own row, so they must come
        // after it.
        HttpRequest request;
        request.headers.insert("x-webcam-pair-id", deviceId.toUtf8());
        request.headers.insert("x-webcam-fingerprint", fingerprintOf('a').toUtf8());
        request.headers.insert("authorization", "Bearer " + token.toUtf8());
        request.clientCertificateFingerprint = fingerprintOf('a');
        // Only the header changes case; the certificate fingerprint stays in lower case, so the
        // comparison between them must ignore case.
        if (change == u"upper fingerprint")
            request.headers.insert("x-webcam-fingerprint", fingerprintOf('A').toUtf8());
        if (change == u"no pair id")
            request.headers.remove("x-webcam-pair-id");
        if (change == u"no fingerprint")
            request.headers.remove("x-webcam-fingerprint");
        if (change == u"no authorization")
            request.headers.remove("authorization");
        // The first 42 characters of the right token, so the length alone is wrong.
        if (change == u"short token")
            request.headers.insert("authorization", "Bearer " + token.left(42).toUtf8());
        if (change == u"basic")
            request.headers.insert("authorization", "Basic " + token.toUtf8());
        if (change == u"unknown device")
            request.headers.insert("x-webcam-pair-id", hexId(0xd9).toUtf8());
        // Pair id, header and certificate all change together, so they agree with the third
        // device. What remains to refuse is that this device was added without its last id.
        if (change == u"unpaired device") {
            request.headers.insert("x-webcam-pair-id", unpairedId.toUtf8());
            request.headers.insert("x-webcam-fingerprint", fingerprintOf('c').toUtf8());
            request.clientCertificateFingerprint = fingerprintOf('c');
        }
        // Header and certificate are tested against the device separately: here the header is
        // another device's and the certificate is right, and "other certificate" is the reverse.
        if (change == u"wrong fingerprint")
            request.headers.insert("x-webcam-fingerprint", fingerprintOf('b').toUtf8());
        if (change == u"no certificate")
            request.clientCertificateFingerprint.clear();
        if (change == u"other certificate")
            request.clientCertificateFingerprint = fingerprintOf('b');
        // A well-formed token in the right scheme, which fails only when its hash is compared with
        // that of the lease.
        if (change == u"wrong token")
            request.headers.insert("authorization", "Bearer " + tokenOf('U').toUtf8());

        // Refusal is an empty optional, not an exception, so an error thrown for a malformed id or
        // a missing lease would also fail the row.
        const std::optional<ArtifactRequestAuth> auth =
            f.svc().authenticateArtifactRequest(request, pathSession, pathArtifact);
        QCOMPARE(auth.has_value(), accepted);
        if (accepted) {
            QCOMPARE(auth->pairId, deviceId);
            QCOMPARE(auth->leaseToken, token);
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI but with the event loop that the expiry
// timer needs. The moc file is included because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TransferLeasesTest)
#include "tst_transfer_leases.moc"
