// Transfer progress and status: the byte arithmetic of the progress map, the lease items with their trace
// events, the status reply, and the mirroring of a failure that the capture device reports.

#include "records/transfer_progress_notifier.h"
#include "transfer_test_support.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QSignalSpy>
#include <QTest>

using namespace transfer_test;
using TS = ArtifactTransferStatus;

namespace {

// Shared by all the tests below. Each case builds its own notifier or fixture, so reusing the same
// ids carries no state from one case to the next.
const QString session = hexId(0x51);
const QString artifact = hexId(0xa1);
const QString peer = hexId(0xc1);

} // namespace

// Three tests drive TransferProgressNotifier directly; the others go through the service of a
// TransferFixture and read its side effects from progress(), records(), traces and an adjustable
// clock. Service tests follow a fixed order: open or create a lease, reserve the artifact on it,
// then change its status or report a failure. Each function ending in _data supplies the rows for
// the test of the same name.
class TransferProgressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With 1000 bytes expected, each row shows both results of one report: the fraction as stored
    // and the bytes derived from it.
    void fractionIsClamped_data() {
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("stored");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("above 1") << 1.7 << 1.0 << qint64(1000);
        QTest::newRow("below 0") << -0.2 << 0.0 << qint64(0);
        QTest::newRow("half") << 0.5 << 0.5 << qint64(500);
        // 0.0015 of 1000 bytes is 1.5, counted as 2: the byte total is rounded, not cut off, while
        // the fraction itself is stored unrounded.
        QTest::newRow("rounded") << 0.0015 << 0.0015 << qint64(2);
    }
    void fractionIsClamped() {
        QFETCH(double, reported);
        QFETCH(double, stored);
        QFETCH(qint64, bytes);
        TransferProgressNotifier progress;
        progress.setExpectedSizes({{artifact, 1000}}, session);
        progress.setArtifactProgress(artifact, session, reported);
        QCOMPARE(progress.state().value(session).fractions.value(artifact), stored);
        QCOMPARE(progress.state().value(session).totalReceivedBytes, bytes);
        // The helper that reads one artifact's progress out of a session value must agree with the
        // stored, already clamped fraction, not with the reported one.
        QCOMPARE(artifactProgress(progress.state().value(session), artifact), stored);
    }

    void receivedBytesFollowTheFractions() {
        TransferProgressNotifier progress;
        // Connected before the first call. The checks below compare counts before and after a
        // call, so they don't depend on how often earlier calls published.
        QSignalSpy changes(&progress, &Notifier::changed);
        progress.setExpectedSizes({{artifact, 1000}}, session);
        progress.setArtifactProgress(artifact, session, 0.5);
        QCOMPARE(progress.state().value(session).totalReceivedBytes, 500);
        // Progress may go backwards. The total is recomputed from the current fraction (0.25 of
        // 1000 is 250) rather than added to the 500 from before.
        progress.setArtifactProgress(artifact, session, 0.25);
        QCOMPARE(progress.state().value(session).totalReceivedBytes, 250);
        // The same fraction again publishes nothing.
        const int published = int(changes.size());
        progress.setArtifactProgress(artifact, session, 0.25);
        QCOMPARE(int(changes.size()), published);

        // A fraction without an expected size is kept but adds no bytes.
        progress.setArtifactProgress(hexId(0xa2), session, 0.8);
        QCOMPARE(progress.state().value(session).fractions.value(hexId(0xa2)), 0.8);
        QCOMPARE(progress.state().value(session).totalReceivedBytes, 250);

        // New sizes keep only the fractions of their artifacts and recount the bytes.
        progress.setExpectedSizes({{hexId(0xa2), 100}}, session);
        const TransferProgress value = progress.state().value(session);
        // The first artifact's 0.25 is dropped because the new sizes don't name it. The 0.8
        // reported earlier without a size now counts: 0.8 of 100 gives the 80 bytes checked below.
        QCOMPARE(value.fractions, (QMap<QString, double>{{hexId(0xa2), 0.8}}));
        QCOMPARE(value.totalExpectedBytes, 100);
        QCOMPARE(value.totalReceivedBytes, 80);
        const int before = int(changes.size());
        // Neither the same sizes again nor an empty map may publish a change, so an empty map
        // doesn't act as an announced reset of the session.
        progress.setExpectedSizes({{hexId(0xa2), 100}}, session);
        progress.setExpectedSizes({}, session);
        QCOMPARE(int(changes.size()), before);
    }

    void fileStatusesAndPruning() {
        TransferProgressNotifier progress;
        QSignalSpy changes(&progress, &Notifier::changed);
        progress.setExpectedSizes({{artifact, 10}, {hexId(0xa2), 30}}, session);
        progress.setArtifactProgress(artifact, session, 1.0);
        progress.setArtifactProgress(hexId(0xa2), session, 0.5);
        // The file status is kept beside the fraction and adds no bytes: the total stays 1.0 of 10
        // plus 0.5 of 30, which is 25.
        progress.setArtifactFileStatus(artifact, session, FileStatus::finished);
        const int published = int(changes.size());
        progress.setArtifactFileStatus(artifact, session, FileStatus::finished);
        QCOMPARE(int(changes.size()), published);
        QCOMPARE(progress.state().value(session).totalReceivedBytes, 25);

        // Pruning takes out the artifact's size as well as its fraction and file status, so both
        // totals shrink: 30 bytes expected and 0.5 of 30, or 15, received.
        progress.pruneSessionProgress(artifact, session);
        TransferProgress value = progress.state().value(session);
        QVERIFY(!value.fileStatuses.contains(artifact) && !value.fractions.contains(artifact));
        QCOMPARE(value.totalExpectedBytes, 30);
        QCOMPARE(value.totalReceivedBytes, 15);
        // With its last artifact gone the session's entry disappears altogether, rather than
        // staying behind with zero totals.
        progress.pruneSessionProgress(hexId(0xa2), session);
        QVERIFY(!progress.state().contains(session));

        // Reporting progress is enough to create a session's entry, no sizes needed. Two sessions
        // holding the same artifact show that removal goes by session and leaves the other one
        // alone.
        progress.setArtifactProgress(artifact, session, 0.1);
        progress.setArtifactProgress(artifact, hexId(0x52), 0.1);
        progress.removeSessionProgress(session);
        QCOMPARE(progress.state().keys(), QStringList{hexId(0x52)});
        progress.clearTransferProgress();
        QVERIFY(progress.state().isEmpty());
        const int cleared = int(changes.size());
        // Clearing an already empty map is silent, like the other calls that change nothing.
        progress.clearTransferProgress();
        QCOMPARE(int(changes.size()), cleared);
    }

    // An empty event means that the status must leave no trace. The sending column picks the kind
    // of lease and with it the direction expected in the trace.
    void statusChangesFinishArtifactTraces_data() {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("event");
        QTest::newRow("queued") << true << int(TS::awaitingTransfer) << "queued";
        QTest::newRow("transferring") << true << int(TS::transferring) << "";
        QTest::newRow("completed") << false << int(TS::complete) << "completed";
        QTest::newRow("failed") << false << int(TS::failed) << "failed";
        QTest::newRow("canceled") << false << int(TS::canceled) << "canceled";
        // The item is already reserved at this point, so setting that status is no change and
        // gives no event.
        QTest::newRow("reserved again") << false << int(TS::reserved) << "";
    }
    void statusChangesFinishArtifactTraces() {
        QFETCH(bool, sending);
        QFETCH(int, status);
        QFETCH(QString, event);
        TransferFixture f;
        if (sending)
            f.svc().openSendingLease(peer, tokenOf('a'), session);
        else
            f.svc().createReceivingLease(peer, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        // The last argument is a fraction that ends up in the progress notifier, not in the lease
        // item; both places are checked below.
        f.svc().setTransferStatus(session, artifact, true, TS(status), QStringLiteral("artifact-not-ready"),
                                  0.5);
        const ArtifactTransferItem item = f.svc().leaseFor(session)->items.value(artifact);
        // The error code and retry flag are stored as passed for each status in the table, not
        // just for the failed one.
        QCOMPARE(item,
                 (ArtifactTransferItem{artifact, TS(status), true, QStringLiteral("artifact-not-ready")}));
        QCOMPARE(f.progress().state().value(session).fractions.value(artifact), 0.5);
        if (event.isEmpty()) {
            QVERIFY(f.traces.isEmpty());
            return;
        }
        QCOMPARE(f.traces.size(), 1);
        QCOMPARE(f.traces[0].event, event);
        // The artifact's trace is marked final even for "queued" on the sending side.
        QVERIFY(f.traces[0].final);
        QCOMPARE(dumpOf(f.traces[0].extra["reason"]), dumpOf(Json("artifact-not-ready")));
        QCOMPARE(dumpOf(f.traces[0].fields["scope"]), dumpOf(Json("artifact")));
        QCOMPARE(dumpOf(f.traces[0].fields["session"]), dumpOf(Json(session.toStdString())));
        QCOMPARE(dumpOf(f.traces[0].fields["direction"]), dumpOf(Json(sending ? "send" : "receive")));

        // The same status again: no event, but the new retry flag and code are stored.
        f.svc().setTransferStatus(session, artifact, false, TS(status));
        QCOMPARE(f.traces.size(), 1);
        // The call above passes no error code, and that clears the stored one instead of keeping
        // it.
        QCOMPARE(f.svc().leaseFor(session)->items.value(artifact),
                 (ArtifactTransferItem{artifact, TS(status), false, std::nullopt}));
    }

    // A status for an unknown session must not create a lease as a side effect, and the fraction
    // passed along must not reach the progress map either.
    void statusWithoutLeaseChangesNothing() {
        TransferFixture f;
        f.svc().setTransferStatus(session, artifact, true, TS::failed, QStringLiteral("invalid-media"), 1.0);
        QVERIFY(f.svc().state().isEmpty());
        QVERIFY(f.progress().state().isEmpty());
        QVERIFY(f.traces.isEmpty());
    }

    // Takes one lease through the possible replies in order: no session, no such artifact,
    // reserved, failed and finally expired.
    void statusReply() {
        TransferFixture f;
        QCOMPARE(protocolCodeOf([&] { f.svc().transferStatusFor(session, artifact); }),
                 QStringLiteral("404 session-not-found"));
        f.svc().createReceivingLease(peer, tokenOf('a'), session);
        QCOMPARE(protocolCodeOf([&] { f.svc().transferStatusFor(session, artifact); }),
                 QStringLiteral("404 artifact-not-found"));
        f.svc().reserveLeaseArtifact(session, artifact);
        // No progress has been reported yet, so the reply falls back to 0.0 instead of failing.
        QCOMPARE(f.svc().transferStatusFor(session, artifact),
                 (TransferStatusDto{artifact, QStringLiteral("reserved"), 0.0, false, std::nullopt}));
        f.progress().setExpectedSizes({{artifact, 100}}, session);
        f.svc().reportArtifactProgress(session, artifact, 0.25);
        // No fraction is passed here, so the 0.25 reported just before survives the failure and
        // appears in the reply.
        f.svc().setTransferStatus(session, artifact, true, TS::failed,
                                  QStringLiteral("artifact-size-mismatch"));
        QCOMPARE(f.svc().transferStatusFor(session, artifact),
                 (TransferStatusDto{artifact, QStringLiteral("failed"), 0.25, true,
                                    QStringLiteral("artifact-size-mismatch")}));
        // Compared as text, so the order of the keys is fixed along with their names and values.
        const Json wire = encodeTransferStatus(f.svc().transferStatusFor(session, artifact));
        QCOMPARE(
            QString::fromStdString(wire.dump()),
            QStringLiteral(R"({"artifactId":"%1","status":"failed","progress":0.25,"retryAvailable":true,)"
                           R"("stableErrorCode":"artifact-size-mismatch"})")
                .arg(artifact));
        f.svc().extendLease(session);
        // One millisecond past the 30 minutes that follow extendLease. The lease is still known
        // then, which is why the answer is 401 and not the 404 of an unknown session.
        f.clock = f.clock.addMillis(30 * 60 * 1000 + 1);
        QCOMPARE(protocolCodeOf([&] { f.svc().transferStatusFor(session, artifact); }),
                 QStringLiteral("401 transfer-expired"));
    }

    // Once an incoming entry exists for the artifact, releasing its reservation must leave the
    // lease as it was, item included.
    void releaseAfterPrepareKeepsTheLease() {
        TransferFixture f;
        f.svc().createReceivingLease(peer, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        auto entry = std::make_shared<IncomingArtifactEntry>();
        entry->sessionId = session;
        // The entry is found by session and artifact together, so the key has to be built from the
        // same pair that is released below.
        f.svc().incomingEntries().insert(compositeKey(session, artifact), entry);
        // A copy, not a reference: otherwise the lease would be compared with itself and a change
        // would go unnoticed.
        const ArtifactTransferLease before = *f.svc().leaseFor(session);
        f.svc().releaseReservedArtifact(session, artifact);
        QCOMPARE(*f.svc().leaseFor(session), before);
    }

    // A record status of "requested" means that the record was left as created. The last three
    // rows expect this because a finished item or a sending lease ignores the report.
    void reportedFailureIsMirrored_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("remoteRetry");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<bool>("itemRetry");
        QTest::addColumn<int>("recordStatus");
        QTest::newRow("retry allowed") << "" << true << int(TS::failed) << true << int(RecordStatus::failed);
        QTest::newRow("no retry") << "" << false << int(TS::failed) << false << int(RecordStatus::failed);
        // The lease is extended but the clock stays put, so the report is still accepted.
        QTest::newRow("ended lease, not yet expired")
            << "extended" << true << int(TS::failed) << true << int(RecordStatus::failed);
        QTest::newRow("complete item")
            << "complete" << true << int(TS::complete) << false << int(RecordStatus::requested);
        QTest::newRow("canceled item")
            << "canceled" << true << int(TS::canceled) << false << int(RecordStatus::requested);
        QTest::newRow("sending lease")
            << "sending" << true << int(TS::reserved) << false << int(RecordStatus::requested);
    }
    void reportedFailureIsMirrored() {
        QFETCH(QString, setup);
        QFETCH(bool, remoteRetry);
        QFETCH(int, itemStatus);
        QFETCH(bool, itemRetry);
        QFETCH(int, recordStatus);
        TransferFixture f;
        // The record has to exist under the artifact's id, since the failure is mirrored into both
        // the lease item and this record.
        awaitTask(f.records().createRecord(artifact, RecordKind::photo, CaptureQuality::standard,
                                           fingerprintOf('a'), QStringLiteral("Cam"), std::nullopt));
        if (setup == u"sending")
            f.svc().openSendingLease(peer, tokenOf('a'), session);
        else
            f.svc().createReceivingLease(peer, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        if (setup == u"complete")
            f.svc().setTransferStatus(session, artifact, false, TS::complete);
        // The retry flag is set to false here while the row reports true, so an item overwritten
        // by the report would show in the flag as well as in the status.
        if (setup == u"canceled")
            f.svc().setTransferStatus(session, artifact, false, TS::canceled);
        if (setup == u"extended")
            f.svc().extendLease(session);
        awaitTask(f.svc().failIncomingArtifact(artifact, remoteRetry, session,
                                               QStringLiteral("capture-write-failed")));
        const ArtifactTransferItem item = f.svc().leaseFor(session)->items.value(artifact);
        QCOMPARE(int(item.status), itemStatus);
        QCOMPARE(item.retryAvailable, itemRetry);
        const RecordEntry record = *f.records().recordById(artifact);
        QCOMPARE(int(record.status), recordStatus);
        if (record.status == RecordStatus::failed)
            QCOMPARE(record.errorCode, QStringLiteral("capture-write-failed"));
    }

    // Differs from the "ended lease, not yet expired" row by the moved clock: past the 30 minutes
    // the report is refused with an error instead of being mirrored.
    void reportedFailureOnExpiredLeaseFails() {
        TransferFixture f;
        f.svc().createReceivingLease(peer, tokenOf('a'), session);
        f.svc().reserveLeaseArtifact(session, artifact);
        f.svc().extendLease(session);
        f.clock = f.clock.addMillis(30 * 60 * 1000 + 1);
        QCOMPARE(protocolCodeOf([&] {
                     awaitTask(f.svc().failIncomingArtifact(artifact, true, session, QStringLiteral("x")));
                 }),
                 QStringLiteral("401 transfer-expired"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TransferProgressTest)
#include "tst_transfer_progress.moc"
