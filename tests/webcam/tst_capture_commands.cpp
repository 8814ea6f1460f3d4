// Commands of a controller against a running capture device: the checks every command passes, the
// idempotency cache, the rate limits, photos and recordings handed to the transfer.
#include "capture_bench.h"

#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/capture_commands.h"
#include "webcam/session/incoming_session_runtime.h"

#include <QGuiApplication>
#include <QTest>

using namespace capture_test;

namespace {

// A reply without a code gives an empty string, so comparing a successful reply with an expected
// error code fails the test instead of throwing.
QString codeOf(const Reply &reply) {
    return QString::fromStdString(reply.body.value("code", std::string()));
}

// The default of -1 stands for a reply that carries no revision, so a missing field can't pass for
// a real one such as 1.
qint64 revisionOf(const Reply &reply) {
    return reply.body.value("revision", qint64(-1));
}

// Unlike the two helpers above, this throws when the reply has no state, as after the session is
// gone; a test that expects that must look for the key first.
WebcamSessionStateDto stateOf(const Reply &reply) {
    return parseSessionState(reply.body.at("state"));
}

// Each call draws a fresh command id and a fresh artifact id, so two calls are never a repeat of
// each other. To test the idempotency cache, keep the returned object and send that same object
// twice.
CommandRequestDto photo(qint64 revision, CaptureQuality quality = CaptureQuality::standard) {
    return CommandRequestDto{newArtifactId(), revision, WebcamCommandName::takePhoto, newArtifactId(),
                             quality};
}

// The artifact id ties a stop to its start, so a test passes the same one to both. Only a start
// carries a quality; a stop leaves it unset.
CommandRequestDto video(WebcamCommandName name, qint64 revision, const QString &artifactId) {
    CommandRequestDto command{newArtifactId(), revision, name, artifactId};
    if (name == WebcamCommandName::startVideo)
        command.quality = CaptureQuality::standard;
    return command;
}

CommandRequestDto selectCamera(qint64 revision, const QString &cameraId) {
    CommandRequestDto command{newArtifactId(), revision, WebcamCommandName::selectCamera};
    command.cameraId = cameraId;
    return command;
}

} // namespace

// Runs real requests from a test controller through one shared bench, with time under the test's
// control. Each test opens its own session, sends commands with send() or sendNext(), and then
// compares both the reply and the state held by the coordinator. send() keeps the revision it is
// given, for stale and repeated commands; sendNext() fills in the current one, for commands that
// should get past the revision check.
class TestCaptureCommands : public QObject {
    Q_OBJECT

    QString skip_;
    // Created only once initTestCase has got past its skip check, so it can still be null in
    // cleanupTestCase.
    std::unique_ptr<CaptureBench> bench_;
    // The time that capture commands read. It moves only when a test or init() adds to it, which
    // lets the rate limits be tested to the microsecond however slowly the test runs.
    UtcTime now_ = UtcTime::fromMillis(1'800'000'000'000);

    WebcamSessionCoordinator &sessions() { return bench_->sessions(); }
    TestController &controller() { return *bench_->controller; }
    // Needs a running session: incoming() is dereferenced unchecked, so don't call this, or
    // sendNext(), after a test has ended its session.
    qint64 revision() { return sessions().incoming()->state.revision; }

    Reply send(const CommandRequestDto &command) {
        return awaitTask(controller().send(
            "POST", sessionPath(controller().sessionId) + QStringLiteral("/commands"),
            encodeProtocolJson(encodeCommand(command)), controller().pairedHeaders(controller().token)));
    }
    // Waits until the camera delivered a few frames more, so that a recording started before holds some.
    bool framesPass() {
        // The track is held by its own shared pointer, so it stays valid while the wait below
        // processes events.
        const std::shared_ptr<VideoTrack> track = sessions().incoming()->runtime->binding->track;
        const quint64 seen = track->framesDelivered();
        // The comparison is strict, so at least six more frames are needed: with 12 seen, the wait
        // ends at 18. It returns false if they don't come before the default timeout.
        return QTest::qWaitFor([&] { return track->framesDelivered() > seen + 5; });
    }
    // Takes the command by value and overwrites the revision in that copy only. This is why
    // callers pass 0 as a placeholder, and why the caller's own object keeps its old revision.
    Reply sendNext(CommandRequestDto command) {
        command.expectedRevision = revision();
        return send(command);
    }

private Q_SLOTS:
    void initTestCase() {
        skip_ = media_test::setUpIceInterface();
        SKIP_WITHOUT_VETH_PAIR(skip_);
        // Small cameras: photos and recordings finish fast, and only the standard quality exists.
        qputenv("LUMIVEX_SYNTHETIC_CAMERAS", "Front Camera [640x480],Back Camera [640x480]");
        // The camera list is put into the environment before the bench exists. Tests rely on its
        // values: two cameras, the name Back Camera, and photos of 640 by 480.
        bench_ = std::make_unique<CaptureBench>();
        QVERIFY(bench_->startBench());
        // The lambda captures this object, so it must be taken out again before the object goes
        // away; cleanupTestCase does so first of all.
        setCaptureCommandClock([this] { return now_; });
    }

    void cleanupTestCase() {
        setCaptureCommandClock({});
        if (bench_)
            bench_->stop();
        bench_.reset();
    }

    // Runs before each test, and before each row of a data-driven one. The added 60 seconds exceed
    // both the one second between photos and the five seconds between camera switches, so no limit
    // carries over.
    void init() {
        bench_->reset();
        // Far from the previous test's photos and camera switches.
        now_ = now_.addMillis(60'000);
    }

    // Qt Test calls this after a failed test too, so a session left open by an early return
    // doesn't reach the next test.
    void cleanup() { bench_->endSession(); }

    // Before the preview flows only end is accepted; a stale revision is refused with the current state.
    void checksBeforeEveryCommand() {
        const CreateSessionResponseDto created = bench_->createSession();
        QCOMPARE(created.state.phase, WebcamSessionPhase::negotiating);
        // Revision 1 is the current one here, so the refusal comes from the phase and not from a
        // stale revision. The reply still reports 1: a refused command doesn't raise it.
        Reply reply = send(photo(1));
        QCOMPARE(reply.status, 409);
        QCOMPARE(codeOf(reply), QStringLiteral("session-not-ready"));
        QCOMPARE(revisionOf(reply), 1);

        QVERIFY(bench_->previewFlows(created));
        const qint64 current = revision();
        reply = send(photo(current - 1));
        QCOMPARE(reply.status, 409);
        QCOMPARE(codeOf(reply), QStringLiteral("stale-revision"));
        QCOMPARE(revisionOf(reply), current);
        QCOMPARE(stateOf(reply).revision, current);
        QCOMPARE(stateOf(reply).phase, WebcamSessionPhase::previewing);

        // A failed command's reply is cached: its repeat gets the same error though the cause is gone.
        const CommandRequestDto stale = photo(current - 1);
        const Reply first = send(stale);
        // The revision has to move between the two sends. A freshly built refusal would then
        // report the newer revision, so equal raw bodies show that the second answer came from the
        // cache.
        QCOMPARE(sendNext(photo(0)).status, 200); // the revision moves on
        const Reply repeat = send(stale);
        QCOMPARE(repeat.status, first.status);
        QCOMPARE(repeat.raw, first.raw);

        // A changed permission raises the revision first: the command was sent against an older state.
        FavoriteDevice paired = *bench_->pairedDevice();
        paired.allowSelectWebcam = false;
        bench_->updatePairedDevice(paired);
        // Read after the device was updated, yet still the old value, because the session takes up
        // the permission only when the next command is checked. If this is 7, the command sent
        // with 7 raises the state to 8 and is then refused as stale, with 8 in the reply.
        const qint64 before = revision();
        reply = send(photo(before));
        QCOMPARE(codeOf(reply), QStringLiteral("stale-revision"));
        QCOMPARE(revisionOf(reply), before + 1);
        QVERIFY(!stateOf(reply).permissions.canSelectWebcam);
    }

    // The photo's entry moves capturing, finalizing, awaitingTransfer and the capture is staged; a second
    // photo within a second is refused, one a full second later passes.
    void photos() {
        bench_->openPreviewingSession();
        // Kept in a variable because the same command is repeated below, and its artifact id is
        // looked up in the state and in the lease.
        const CommandRequestDto first = photo(revision());
        const Reply taken = send(first);
        QCOMPARE(taken.status, 200);
        const WebcamSessionStateDto state = stateOf(taken);
        QCOMPARE(state.artifacts.size(), 1);
        const SessionArtifactDto entry = state.artifacts.first();
        QCOMPARE(entry.artifactId, *first.artifactId);
        QCOMPARE(entry.status, WebcamArtifactStatus::awaitingTransfer);
        QCOMPARE(entry.transferPhase, WebcamTransferPhase::queued);
        QCOMPARE(QSize(int(*entry.width), int(*entry.height)), QSize(640, 480));
        QVERIFY(*entry.sizeBytes > 0);
        QVERIFY(entry.retryAvailable);
        // The lease is found by session id and must already hold the photo's id when the command's
        // reply arrives.
        const auto lease = bench_->transfers().leaseFor(controller().sessionId);
        QVERIFY(lease && lease->reservedIds.contains(*first.artifactId));

        // The repeat answers from the cache and takes no photo.
        const Reply repeat = send(first);
        QCOMPARE(repeat.raw, taken.raw);
        QCOMPARE(sessions().incoming()->state.artifacts.size(), 1);

        // One microsecond short of a full second after the first photo. The refused attempt must
        // not restart the interval: one microsecond later, at exactly 1,000,000, the next photo
        // passes.
        now_ = now_.addMicros(999'999);
        Reply reply = sendNext(photo(0));
        QCOMPARE(reply.status, 429);
        QCOMPARE(codeOf(reply), QStringLiteral("rate-limited"));
        now_ = now_.addMicros(1);
        QCOMPARE(sendNext(photo(0)).status, 200);

        // The clock hasn't moved since the last accepted photo, so a 422 here instead of a 429
        // shows that the quality is checked before the rate limit.
        reply = sendNext(photo(0, CaptureQuality::high));
        QCOMPARE(reply.status, 422);
        QCOMPARE(codeOf(reply), QStringLiteral("unsupported-capture-quality"));
        // A new command id with an artifact id already in the list: the cache can't answer it, and
        // the duplicate id is refused ahead of the rate limit, which would also apply at this
        // moment.
        CommandRequestDto listed = photo(0);
        listed.artifactId = first.artifactId;
        QCOMPARE(codeOf(sendNext(listed)), QStringLiteral("invalid-command"));
    }

    // Camera switches: the selected camera changes nothing; a second switch within 5 s is refused.
    void cameraSwitches() {
        const CreateSessionResponseDto created = bench_->openPreviewingSession();
        QCOMPARE(created.cameras.size(), 2);
        const QString front = created.selectedCameraId;
        // Picks whichever camera isn't selected, so the test doesn't depend on the order of the
        // list.
        const QString back = created.cameras[0].id == front ? created.cameras[1].id : created.cameras[0].id;

        const qint64 before = revision();
        // Choosing the selected camera succeeds without a new revision. It doesn't count as a
        // switch either, since the real switch below passes with the clock unchanged.
        Reply reply = send(selectCamera(before, front));
        QCOMPARE(reply.status, 200);
        QCOMPARE(revisionOf(reply), before);
        QCOMPARE(parseCommandResult(reply.body).cameras->size(), 2);
        // A random id matches no camera. This refusal doesn't use up the switch allowance either.
        QCOMPARE(codeOf(sendNext(selectCamera(0, newArtifactId()))), QStringLiteral("camera-unavailable"));

        reply = sendNext(selectCamera(0, back));
        QCOMPARE(reply.status, 200);
        QCOMPARE(stateOf(reply).selectedCameraId, back);
        QCOMPARE(stateOf(reply).selectedCameraName, QStringLiteral("Back Camera"));
        // At 4,999,999 microseconds the switch is refused; one more makes five seconds and it
        // passes. The interval therefore runs from the last successful switch, not from the
        // refused attempt.
        now_ = now_.addMicros(4'999'999);
        reply = sendNext(selectCamera(0, front));
        QCOMPARE(reply.status, 429);
        QCOMPARE(codeOf(reply), QStringLiteral("rate-limited"));
        now_ = now_.addMicros(1);
        QCOMPARE(sendNext(selectCamera(0, front)).status, 200);
    }

    // The end arrives while a camera switch waits for the camera (its detach, or the new camera's opening):
    // the switch gives up without touching what the end released, no camera stays open, the end completes.
    void cameraSwitchRacingTheEnd_data() {
        // Each row names the native call at which the switch is held, so the end arrives once
        // before the old camera is let go and once while the new one is being opened.
        QTest::addColumn<QString>("heldCall");
        QTest::newRow("old camera detaching") << QStringLiteral("webcamCaptureDetach");
        QTest::newRow("new camera opening") << QStringLiteral("webcamCaptureAttach");
    }
    void cameraSwitchRacingTheEnd() {
        QFETCH(QString, heldCall);
        const CreateSessionResponseDto created = bench_->openPreviewingSession();
        const QString back =
            created.cameras[0].id == created.selectedCameraId ? created.cameras[1].id : created.cameras[0].id;
        // This copy keeps the runtime alive after the coordinator drops the session, so its fields
        // can still be checked at the end.
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        MediaEngine &engine = bench_->capture->container->get<MediaEngine>();
        NativeCallHold hold(engine, heldCall);

        const QString path = sessionPath(controller().sessionId);
        const CommandRequestDto command = selectCamera(revision(), back);
        // The task starts running when it is created and is deliberately not awaited yet: awaiting
        // it here would block, because the switch can't finish while the native call is held.
        QCoro::Task<Reply> switching = controller().send("POST", path + QStringLiteral("/commands"),
                                                         encodeProtocolJson(encodeCommand(command)),
                                                         controller().pairedHeaders(controller().token));
        // The end may be sent only once the switch is really inside the held call; otherwise the
        // end could overtake it and the race would not be tested.
        QVERIFY(QTest::qWaitFor([&] { return hold.held(); }, 20000));
        QCoro::Task<Reply> ending =
            controller().send("DELETE", path, {}, controller().pairedHeaders(controller().token));
        // The end has taken the runtime's camera registry while the switch still waits.
        QVERIFY(QTest::qWaitFor([&] { return runtime->disposed && !runtime->registry; }, 20000));
        // Released only after the end has begun its cleanup, so the switch resumes on a runtime
        // that is already disposed.
        hold.release();
        const Reply switched = awaitTask(std::move(switching));
        const Reply ended = awaitTask(std::move(ending));

        QCOMPARE(ended.status, 200);
        // The switch gets the answer for a missing session, not a success, although the session
        // existed when the command was accepted.
        QCOMPARE(switched.status, 404);
        QCOMPARE(codeOf(switched), QStringLiteral("session-not-found"));
        QVERIFY(!sessions().incoming());
        // A switch that carried on after its wait would have stored a new binding in the disposed
        // runtime.
        QVERIFY(!runtime->binding && !runtime->registry);
        // Polled, because a camera may finish closing after both replies have arrived.
        QVERIFY(QTest::qWaitFor([&] { return engine.openCameraCount() == 0; }, 20000));
    }

    // A recording: start, refusals while it runs, stop, hand-over, and its activity lines.
    void recording() {
        bench_->openPreviewingSession();
        const QString artifact = newArtifactId();
        Reply reply = sendNext(video(WebcamCommandName::startVideo, 0, artifact));
        QCOMPARE(reply.status, 200);
        QCOMPARE(stateOf(reply).recordingState, WebcamRecordingState::recording);
        QCOMPARE(stateOf(reply).recordingArtifactId, artifact);
        // A different artifact id makes no difference: one recording at a time is allowed,
        // whatever the id.
        QCOMPARE(codeOf(sendNext(video(WebcamCommandName::startVideo, 0, newArtifactId()))),
                 QStringLiteral("recording-already-active"));
        QCOMPARE(codeOf(sendNext(photo(0))), QStringLiteral("invalid-session-state"));
        // A stop must name the running recording. With another id it is refused and the recording
        // goes on, which the successful stop below confirms.
        QCOMPARE(codeOf(sendNext(video(WebcamCommandName::stopVideo, 0, newArtifactId()))),
                 QStringLiteral("recording-not-active"));

        QVERIFY(framesPass());
        reply = sendNext(video(WebcamCommandName::stopVideo, 0, artifact));
        QCOMPARE(reply.status, 200);
        const WebcamSessionStateDto state = stateOf(reply);
        QCOMPARE(state.recordingState, WebcamRecordingState::idle);
        QVERIFY(!state.recordingArtifactId && !state.recordingStartedAt);
        const SessionArtifactDto entry = state.artifacts.last();
        QCOMPARE(entry.status, WebcamArtifactStatus::awaitingTransfer);
        QVERIFY(entry.durationMs && entry.posterAvailable && !entry.stableErrorCode);

        const QStringList lines = bench_->networkLogLines();
        QVERIFY(lines.contains(QStringLiteral("[Recording] Recording for Phone started — Standard quality")));
        // Only the start of the line is compared; the text after the dash is left unchecked.
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("[Recording] Recording for Phone finished — "));
        }));
    }

    // At 30 minutes the tick stops the recording itself, and says why on the entry.
    void recordingLimit() {
        bench_->openPreviewingSession();
        const QString artifact = newArtifactId();
        QCOMPARE(sendNext(video(WebcamCommandName::startVideo, 0, artifact)).status, 200);
        QVERIFY(framesPass());
        const QString sessionId = controller().sessionId;
        now_ = now_.addMillis(maxRecordingDurationMs - 1);
        const qint64 before = revision();
        // The test calls the tick itself, so the limit is reached by moving the clock instead of
        // waiting for it in real time.
        onIncomingRecordingTick(sessions(), sessionId, artifact);
        QCOMPARE(sessions().incoming()->state.recordingElapsedMs, maxRecordingDurationMs - 1);
        QCOMPARE(revision(), before); // stored, not a new revision
        now_ = now_.addMillis(1);
        onIncomingRecordingTick(sessions(), sessionId, artifact);
        // The tick only sets the stop in motion, so the idle state has to be waited for.
        QVERIFY(QTest::qWaitFor(
            [&] { return sessions().incoming()->state.recordingState == WebcamRecordingState::idle; }));
        const SessionArtifactDto entry = sessions().incoming()->state.artifacts.last();
        // A recording stopped by the limit is handed over like any other; the code tells the
        // reason and doesn't mark it as failed.
        QCOMPARE(entry.status, WebcamArtifactStatus::awaitingTransfer);
        QCOMPARE(entry.stableErrorCode, QStringLiteral("recording-too-long"));

        // Once the transfer moves on the stop reason goes; a code of the transfer's own takes its place.
        const auto codeNow = [&] { return sessions().incoming()->state.artifacts.last().stableErrorCode; };
        mirrorTransferStatus(sessions(), sessionId, artifact, ArtifactTransferStatus::transferring, 0.0, true,
                             std::nullopt);
        QCOMPARE(codeNow(), std::optional<QString>());
        const QString mismatch = QStringLiteral("artifact-hash-mismatch");
        mirrorTransferStatus(sessions(), sessionId, artifact, ArtifactTransferStatus::failed, 0.0, true,
                             mismatch);
        QCOMPARE(codeNow(), mismatch);
        mirrorTransferStatus(sessions(), sessionId, artifact, ArtifactTransferStatus::awaitingTransfer, 0.0,
                             true, std::nullopt);
        QCOMPARE(codeNow(), std::optional<QString>());
    }

    // A recording being finished when its session ends is still handed over to the transfer; a second stop
    // meanwhile changes nothing.
    void recordingFinishedWhileSessionEnds() {
        bench_->openPreviewingSession();
        const QString artifact = newArtifactId();
        const QString sessionId = controller().sessionId;
        QCOMPARE(sendNext(video(WebcamCommandName::startVideo, 0, artifact)).status, 200);
        QVERIFY(framesPass());

        // Started but not awaited: the call runs up to its first suspension, so the next line
        // already finds encoderFinalizing, and the session can then be ended while the recording
        // is still being finished.
        QCoro::Task<> stop = finishIncomingRecording(sessions(), artifact);
        QCOMPARE(sessions().incoming()->state.recordingState, WebcamRecordingState::encoderFinalizing);
        awaitTask(finishIncomingRecording(sessions(), artifact)); // a second stop has nothing to do
        awaitTask(sessions().endIncomingSession(true, QStringLiteral("remote-request")));
        QVERIFY(!sessions().incoming());
        // The session has gone while the stop was running, so the stop may report a protocol error
        // or end normally. Both are accepted; what counts is the lease checked below.
        try {
            awaitTask(std::move(stop));
        } catch (const WebcamProtocolError &) {
        }
        // The lease outlives the session, so it is looked up by the id saved at the start.
        const auto lease = bench_->transfers().leaseFor(sessionId);
        QVERIFY(lease);
        QVERIFY(lease->items.contains(artifact));
        QCOMPARE(lease->items.value(artifact).status, ArtifactTransferStatus::awaitingTransfer);
    }

    // The transfer's progress shows on the artifact's entry; a report that changes nothing adds no revision,
    // and one for another session is ignored.
    void transferProgressMirrored() {
        bench_->openPreviewingSession();
        const CommandRequestDto taken = photo(revision());
        QCOMPARE(send(taken).status, 200);
        const QString sessionId = controller().sessionId;
        const QString artifact = *taken.artifactId;
        using T = ArtifactTransferStatus;
        using S = WebcamArtifactStatus;
        using P = WebcamTransferPhase;
        // The columns are the reported transfer status and progress, then the expected entry
        // status and phase. The first two rows differ only in progress: 0.0 gives preparing, 0.4
        // gives media. All rows act on the same entry in turn, so failed, canceled and complete
        // must each give way to the next report.
        const QList<std::tuple<T, double, S, P>> steps{
            {T::transferring, 0.0, S::transferring, P::preparing},
            {T::transferring, 0.4, S::transferring, P::media},
            {T::failed, 0.4, S::failed, P::failed},
            {T::awaitingTransfer, 0.0, S::awaitingTransfer, P::queued},
            {T::canceled, 0.0, S::canceled, P::canceled},
            {T::complete, 1.0, S::complete, P::complete},
            {T::reserved, 0.0, S::reserved, P::idle}};
        for (const auto &[transfer, progress, status, phase] : steps) {
            // Only the failed row brings a code. The row after it passes none, which also checks
            // that an old code is cleared.
            const std::optional<QString> code =
                transfer == T::failed ? std::optional<QString>(QStringLiteral("artifact-hash-mismatch"))
                                      : std::nullopt;
            mirrorTransferStatus(sessions(), sessionId, artifact, transfer, progress, true, code);
            const SessionArtifactDto entry = sessions().incoming()->state.artifacts.last();
            QCOMPARE(entry.status, status);
            QCOMPARE(entry.transferPhase, phase);
            QCOMPARE(entry.stableErrorCode, code);
        }
        const qint64 before = revision();
        // Repeats the last row of the table exactly, so nothing changes. The next call does carry
        // a different status, but under a session id that isn't the running one.
        mirrorTransferStatus(sessions(), sessionId, artifact, T::reserved, 0.0, true, std::nullopt);
        mirrorTransferStatus(sessions(), newArtifactId(), artifact, T::complete, 1.0, false, std::nullopt);
        QCOMPARE(revision(), before);
    }

    // The artifact limits of a session's state, at their edges.
    void artifactLimits_data() {
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<bool>("repeatId");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("99 listed") << 99 << 0 << false << 0 << QString();
        QTest::newRow("100 listed") << 100 << 0 << false << 413 << QStringLiteral("rate-limited");
        QTest::newRow("7 waiting") << 20 << 7 << false << 0 << QString();
        QTest::newRow("8 waiting") << 20 << 8 << false << 409 << QStringLiteral("rate-limited");
        QTest::newRow("listed id") << 1 << 0 << true << 409 << QStringLiteral("invalid-command");
    }
    void artifactLimits() {
        QFETCH(int, listed);
        QFETCH(int, waiting);
        QFETCH(bool, repeatId);
        QFETCH(int, status);
        QFETCH(QString, code);
        WebcamSessionStateDto state;
        for (int i = 0; i < listed; ++i) {
            SessionArtifactDto entry;
            entry.artifactId = newArtifactId();
            // The first entries alternate between awaitingTransfer and transferring, and the rest
            // are complete. With 8 waiting that makes four of each, so the row is refused only if
            // both statuses count towards the limit.
            entry.status = i < waiting ? (i % 2 ? WebcamArtifactStatus::transferring
                                                : WebcamArtifactStatus::awaitingTransfer)
                                       : WebcamArtifactStatus::complete;
            state.artifacts.append(entry);
        }
        // The repeated id belongs to an entry that is complete, so finished artifacts block their
        // id as well.
        const QString id = repeatId ? state.artifacts.first().artifactId : newArtifactId();
        int refused = 0;
        QString refusal;
        try {
            // Called directly on a state built by hand, since reaching 100 entries through real
            // photos would take a long run of commands.
            checkArtifactLimits(state, id);
        } catch (const WebcamProtocolError &error) {
            refused = error.httpStatus();
            refusal = error.code();
        }
        QCOMPARE(refused, status);
        QCOMPARE(refusal, code);
    }

    // The codec is fixed for the session; withdrawing the view permission ends it at the next command.
    void previewCodecAndRevokedView() {
        bench_->openPreviewingSession();
        CommandRequestDto preview{newArtifactId(), 0, WebcamCommandName::setPreview};
        // The refusal comes although the preview is already flowing, so here the code
        // session-not-ready doesn't mean that the session is still negotiating.
        preview.preview = PreviewRequestDto{640, 480, WebcamPreviewCodec::vp8, WebcamFrameRate::fps15};
        QCOMPARE(codeOf(sendNext(preview)), QStringLiteral("session-not-ready"));

        FavoriteDevice paired = *bench_->pairedDevice();
        paired.allowViewWebcam = false;
        bench_->updatePairedDevice(paired);
        const Reply reply = sendNext(photo(0));
        QCOMPARE(reply.status, 404);
        QCOMPARE(codeOf(reply), QStringLiteral("session-not-found"));
        // With the session ended there is no state to send back, unlike a stale refusal, which
        // includes the current one.
        QVERIFY(!reply.body.contains("state"));
        QVERIFY(!sessions().incoming());
        QVERIFY(bench_->networkLogLines().contains(
            QStringLiteral("[Preview] Stopped sharing with Phone — webcam access denied")));
    }

    // end is accepted in any phase: its reply shows windingDown, then the session is gone.
    void endCommand() {
        // The preview is never started, so the session is still negotiating and its revision is 1,
        // the value the end command has to name.
        bench_->createSession();
        const Reply reply = send(CommandRequestDto{newArtifactId(), 1, WebcamCommandName::end});
        QCOMPARE(reply.status, 200);
        QCOMPARE(stateOf(reply).phase, WebcamSessionPhase::windingDown);
        // The reply goes out while the session is winding down, so its removal has to be waited
        // for.
        QVERIFY(QTest::qWaitFor([&] { return !sessions().incoming(); }));
        // Ending by DELETE after the end command finds nothing left, and answers 404 instead of
        // repeating the success.
        const Reply after = awaitTask(controller().send("DELETE", sessionPath(controller().sessionId), {},
                                                        controller().pairedHeaders(controller().token)));
        QCOMPARE(after.status, 404);
        QCOMPARE(codeOf(after), QStringLiteral("session-not-found"));
    }
};

// The class is declared in a .cpp file and uses Q_OBJECT, so the moc output is included below,
// where the full class is already known.
MEDIA_TEST_MAIN(TestCaptureCommands)
#include "tst_capture_commands.moc"
