// The local session on a capture computer: its preview, camera switches, photos and videos written into
// this device's records, its failures, its end, and how it and the incoming session exclude each other.
#include "capture_bench.h"
#include "support/probe_channel.h"

#include "core/host_channel.h"
#include "core/keep_awake.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/platform_services.h"
#include "platform/media_probe.h"
#include "records/records_notifier.h"
#include "ui/app_lifecycle_targets.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/capture_commands.h"
#include "webcam/session/coordinator_session_watch.h"
#include "webcam/session/local_session_runtime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

using namespace capture_test;

namespace {

// (status, code) of what the call failed with; (0, "") when it did not fail, (-1, type) for an error that is
// no protocol error.
template <typename Call> std::pair<int, QString> failureOf(Call call) {
    // The protocol error has its own handler ahead of the catch-all, which would otherwise take it
    // and lose its status and code. Callers await the task inside the call, so an error raised
    // late in a coroutine lands here too.
    try {
        call();
    } catch (const WebcamProtocolError &error) {
        return {error.httpStatus(), error.code()};
    } catch (...) {
        return {-1, errorTypeName(std::current_exception())};
    }
    return {0, QString()};
}

// A file that cannot be opened gives an empty digest, which can't equal a recorded one, so a
// missing file fails the comparison in verifyCommitted. toHex writes lower-case digits, and that
// comparison is case-sensitive.
QByteArray sha256Hex(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace

// One bench serves the whole class because starting it is costly to repeat; each test opens its
// own session on it and cleanup brings it back to idle. A test may therefore rely on no session
// being open when it begins, but not on the records or scratch directory being empty.
class TestLocalSession : public QObject {
    Q_OBJECT

    QString skip_;
    // Stays null when initTestCase returns before building it, which is why both cleanup functions
    // test it first.
    std::unique_ptr<CaptureBench> bench_;
    // Shared with the registered platform services, so a test can flip refuse in the middle of a
    // session and the running code sees it.
    std::shared_ptr<ProbeChannel> probe_ = std::make_shared<ProbeChannel>();

    AppContainer &device() { return *bench_->capture->container; }
    WebcamSessionCoordinator &sessions() { return bench_->sessions(); }
    RecordsNotifier &records() { return device().get<RecordsNotifier>(); }
    // Dereferences the optional without a check, so a session must exist; where it may have ended,
    // test sessions().local() first. To compare with an earlier state take a copy, as the tests do
    // with "before".
    const LocalWebcamSession &local() { return *sessions().local(); }
    // Looks for this one reason among those held, so another reason to stay awake does not disturb
    // the result.
    bool keptAwake() { return device().get<KeepAwake>().reasons().contains(QStringLiteral("webcam-live")); }

    LocalWebcamSession start() { return awaitTask(sessions().startLocalSession(), std::chrono::seconds(30)); }
    // The task is moved in and awaited to its end. An error it throws comes out of here, which is
    // what lets failureOf wrap these calls.
    void run(QCoro::Task<> task) { awaitTask(std::move(task), std::chrono::seconds(60)); }

    // Frames keep reaching what the page shows.
    bool framesArrive(int more = 5) {
        // The renderer belongs to the session's runtime, so the wait below asks for the session
        // before it touches this reference. A session that ends meanwhile gives a timeout and
        // false, not a read of a dead object.
        const VideoRenderer &renderer = local().runtime->renderer;
        // Counts from the frames already drawn, so old ones prove nothing: with 40 seen and more
        // at 5, the wait ends at frame 46.
        const quint64 seen = renderer.framesRendered();
        return QTest::qWaitFor([&] { return sessions().local() && renderer.framesRendered() > seen + more; },
                               15000);
    }
    // Sessions address cameras by id, while the tests know the labels set in initTestCase. A label
    // that is not listed gives an empty id, and the first match wins.
    QString cameraIdNamed(const QString &label) {
        for (const CameraInfo &camera : local().cameras)
            if (camera.label == label)
                return camera.id;
        return {};
    }
    // Waits on the elapsed time the session itself publishes, not on a timer of the test, with 15
    // s of slack: 3000 asks for 3 s and gives up after 18 s. The result must be checked by the
    // caller, since a QVERIFY in here would leave only this helper.
    [[nodiscard]] bool recordFor(int ms) {
        return QTest::qWaitFor([&] { return local().recordingElapsedMs >= ms; }, ms + 15000);
    }
    // The record is complete and its files are there, with the size and digest its metadata gives.
    void verifyCommitted(const QString &id, RecordKind kind) {
        // A failing check in this helper returns from the helper alone: the test is marked failed,
        // but its caller carries on with the next line.
        const std::optional<RecordEntry> record = records().recordById(id);
        QVERIFY(record);
        QCOMPARE(record->kind, kind);
        QCOMPARE(record->status, RecordStatus::complete);
        QCOMPARE(record->captureAlias, device().get<SettingsNotifier>().state().deviceName);
        // These fields are optional and are dereferenced below, so this check has to come first.
        QVERIFY(record->mediaFileName && record->fileSize && record->sha256);
        const QString media = QDir(records().recordsRoot()).filePath(*record->mediaFileName);
        // QFileInfo reports size 0 for a file that does not exist, so a missing file shows up here
        // as a size mismatch before the digest is computed.
        QCOMPARE(QFileInfo(media).size(), *record->fileSize);
        QCOMPARE(QString::fromLatin1(sha256Hex(media)), *record->sha256);
        // A poster is demanded of videos only; for a photo the field is not looked at.
        if (kind == RecordKind::video) {
            QVERIFY(record->posterFileName);
            QVERIFY(QFile::exists(QDir(records().recordsRoot()).filePath(*record->posterFileName)));
        }
    }
    QStringList captureTempFiles() {
        // Bare names of plain files, in QDir's default name order, so two listings can be compared
        // directly before and after a capture.
        return QDir(device().persistence().captureTempDirectory()).entryList(QDir::Files);
    }

private Q_SLOTS:
    void initTestCase() {
        // The outcome is kept as text and decides whether to skip; a skip in initTestCase skips
        // the tests of the whole class.
        skip_ = media_test::setUpIceInterface();
        SKIP_WITHOUT_VETH_PAIR(skip_);
        // Set before the bench exists, so sessions opened on it find these four. Front Camera
        // comes first and is the one a new session opens; Busy Camera is listed but refuses to
        // open; Wide Camera is the one larger than the standard preview box.
        qputenv("LUMIVEX_SYNTHETIC_CAMERAS", "Front Camera [640x480],Back Camera [640x480],Busy Camera "
                                             "[640x480 busy],Wide Camera [1920x1080]");
        // The probe is registered ahead of the bench, so the bench is built with it in place.
        registerPlatformServices({probe_, nullptr, nullptr});
        bench_ = std::make_unique<CaptureBench>();
        QVERIFY(bench_->startBench());
    }

    void cleanupTestCase() {
        if (bench_)
            bench_->stop();
        // The bench is destroyed before the services are cleared, so its containers are gone by
        // the time the probe is withdrawn.
        bench_.reset();
        registerPlatformServices({});
    }

    void cleanup() {
        // Qt Test calls this after a failed test as well, so state that tests change is restored
        // here and not at the end of each test.
        if (!bench_)
            return;
        // Also runs when the test has ended its session itself or never had one, so ending without
        // a session has to succeed quietly.
        run(sessions().endLocalSession());
        bench_->endSession();
        bench_->reset();
        probe_->refuse = false;
        // An injected clock or platform is global to the process and would carry over into the
        // next test.
        setCaptureCommandClock({});
        resetCurrentPlatformForTesting();
    }

    // The preview shows the open camera; a switch changes the camera and frames go on; a camera that
    // cannot be opened leaves the previous one open; the lifecycle's end releases everything.
    void previewFollowsTheCamera() {
        const LocalWebcamSession started = start();
        QVERIFY(!started.starting);
        // Busy Camera is counted too: listing the cameras does not depend on being able to open
        // them.
        QCOMPARE(started.cameras.size(), 4);
        QCOMPARE(started.selectedCameraName, QStringLiteral("Front Camera"));
        QVERIFY(started.profile);
        QCOMPARE(started.previewMirrored, device().get<SettingsNotifier>().state().previewMirror);
        QVERIFY(keptAwake());
        // Stands for the page's video output. Its frame becomes valid only once the renderer has
        // delivered one, so it is checked after framesArrive.
        QVideoSink sink;
        local().runtime->renderer.setVideoSink(&sink);
        QVERIFY(framesArrive());
        QVERIFY(sink.videoFrame().isValid());

        const QString back = cameraIdNamed(QStringLiteral("Back Camera"));
        run(sessions().selectLocalCamera(back));
        QCOMPARE(local().selectedCameraId, back);
        QCOMPARE(local().selectedCameraName, QStringLiteral("Back Camera"));
        // A switch brings a new binding with its own track. The id and name could be right while
        // the renderer still drew from the old track, so the source is compared as well.
        QCOMPARE(local().runtime->renderer.source(), local().runtime->binding->track);
        QVERIFY(framesArrive());

        // The open camera and an unknown id change nothing.
        const LocalWebcamSession before = local();
        run(sessions().selectLocalCamera(back));
        // A freshly made id matches no listed camera. The call returns normally instead of
        // throwing, as it does for the camera already open.
        run(sessions().selectLocalCamera(newArtifactId()));
        QCOMPARE(local(), before);

        const QString busy = cameraIdNamed(QStringLiteral("Busy Camera"));
        // The refusal goes to the caller and is not stored in the session's errorCode, because the
        // preview carries on. A camera lost while shown takes the other path, see
        // cameraErrorIsReported.
        const auto failed = failureOf([&] { run(sessions().selectLocalCamera(busy)); });
        QCOMPARE(failed, std::pair(409, QStringLiteral("camera-in-use")));
        QCOMPARE(local().selectedCameraId, back);
        QCOMPARE(local().errorCode, std::nullopt);
        // Frames prove the earlier camera is really open and not merely still named in the state.
        QVERIFY(framesArrive());

        // Holding the runtime keeps it alive past the session, so its disposal can be inspected
        // below.
        const std::shared_ptr<LocalSessionRuntime> runtime = local().runtime;
        // Ends the session by the route the application's lifecycle uses, where the other tests
        // call the coordinator directly.
        AppLifecycleTargets targets(device(), nullptr);
        run(targets.endLocalSession());
        QVERIFY(!sessions().local());
        QVERIFY(!keptAwake());
        QVERIFY(runtime->disposed && !runtime->binding && !runtime->registry);
    }

    // The preview is fitted into 1280 x 720, or 3840 x 2160 in high quality; what is shown follows.
    void previewQualityChangesTheFrameSize() {
        start();
        // The default camera delivers 640x480, which fits both boxes unchanged, so the two
        // qualities would look the same. This one needs scaling in the smaller box.
        run(sessions().selectLocalCamera(cameraIdNamed(QStringLiteral("Wide Camera"))));
        const VideoRenderer &renderer = local().runtime->renderer;
        const auto shows = [&](int width, int height) {
            // Read afresh on each call, since a change of quality may replace the binding. Its
            // size must be right as soon as the command returns, while the renderer gets time
            // because frames of the old size may still be on their way.
            const CaptureBinding &binding = *local().runtime->binding;
            return binding.previewWidth == width && binding.previewHeight == height &&
                   QTest::qWaitFor(
                       [&] { return renderer.videoWidth() == width && renderer.videoHeight() == height; },
                       15000);
        };
        QVERIFY(shows(1280, 720));
        run(sessions().setLocalPreviewQuality(true));
        // The high-quality box is 3840x2160, but a 1920x1080 picture is never enlarged, so it
        // arrives at its own size. In the standard box it shrinks by two thirds to 1280x720.
        QVERIFY(shows(1920, 1080));
        run(sessions().setLocalPreviewQuality(false));
        QVERIFY(shows(1280, 720));
    }

    // A session ended while it starts fails its start and leaves no camera open.
    void endDuringStartReleasesTheCamera() {
        // The task is kept without awaiting it, so the test can act while the start is under way.
        // A QCoro task begins running at once, up to its first suspension.
        QCoro::Task<LocalWebcamSession> starting = sessions().startLocalSession();
        // The session becomes visible while it is still starting; that is the moment the end has
        // to cope with.
        QVERIFY(QTest::qWaitFor([&] { return sessions().local().has_value(); }));
        const std::shared_ptr<LocalSessionRuntime> runtime = local().runtime;
        // Held separately because disposal clears the runtime's own pointer, and the last check
        // needs the registry itself.
        const std::shared_ptr<CameraRegistry> registry = runtime->registry;
        run(sessions().endLocalSession());
        // The interrupted start is still awaited: it has to finish with an error, not hang or
        // return a session that has already ended.
        QCOMPARE(failureOf([&] { awaitTask(std::move(starting), std::chrono::seconds(30)); }),
                 std::pair(404, QStringLiteral("session-not-found")));
        QVERIFY(!sessions().local());
        QVERIFY(!keptAwake());
        QVERIFY(runtime->disposed && !runtime->binding);
        // Catches a camera that finished opening after the end had run and was then left open with
        // no session to close it.
        QVERIFY(!registry->openBinding());
    }

    // A camera that goes away while shown is reported in the session, which stays for the page to end.
    void cameraErrorIsReported() {
        start();
        MediaEngine &engine = device().get<MediaEngine>();
        // The session names cameras by id but the engine by device id, so the loop translates one
        // into the other.
        const QString selected = *local().selectedCameraId;
        QString deviceId;
        for (const CameraInfo &camera : local().cameras)
            if (camera.id == selected)
                deviceId = camera.deviceId;
        engine.setSyntheticCameraConnected(deviceId, false);
        // The outcome is stored and verified only after the camera is connected again. A QVERIFY
        // here would return on failure and leave the camera unplugged for the tests that follow.
        const bool reported = QTest::qWaitFor([&] { return local().errorCode.has_value(); }, 15000);
        engine.setSyntheticCameraConnected(deviceId, true);
        QVERIFY(reported);
        QCOMPARE(local().errorCode, QStringLiteral("camera-disconnected"));
        QVERIFY(!local().starting);
    }

    // One local, incoming or outgoing session at a time, whichever came first; the tray's stop acts on
    // the incoming session's recording only.
    void sessionsExcludeEachOther() {
        start();
        CreateSessionRequestDto request =
            awaitTask(bench_->controller->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        // Uses the raw reply, since a refusal has a status and a code to compare.
        const Reply refused = awaitTask(bench_->controller->create(request));
        QCOMPARE(refused.status, 409);
        QCOMPARE(QString::fromStdString(refused.body.value("code", std::string())),
                 QStringLiteral("webcam-busy"));
        // The refused request must not leave a half-made incoming session behind, which would
        // block the next one.
        QVERIFY(!sessions().incoming());
        run(sessions().endLocalSession());

        const CreateSessionResponseDto created = bench_->createSession();
        QVERIFY(sessions().incoming());
        QCOMPARE(failureOf([&] { start(); }), std::pair(409, QStringLiteral("webcam-busy")));
        QVERIFY(!sessions().local());
        // The refused local start must not have disturbed the incoming session, so its preview is
        // checked after the refusal.
        QVERIFY(bench_->previewFlows(created));

        CoordinatorSessionWatch tray(sessions());
        QCOMPARE(tray.incomingPeer(), QStringLiteral("Phone"));
        QCOMPARE(failureOf([&] { run(tray.stopIncomingRecording()); }),
                 std::pair(409, QStringLiteral("recording-not-active")));
        const QString artifact = newArtifactId();
        // Carries two ids, one for the command and one for the artifact it creates, and the
        // session's revision as it stands now. The artifact id is what finds the recording again
        // below.
        CommandRequestDto startVideo{newArtifactId(), sessions().incoming()->state.revision,
                                     WebcamCommandName::startVideo, artifact, CaptureQuality::standard};
        const Reply started = awaitTask(bench_->controller->send(
            "POST", sessionPath(bench_->controller->sessionId) + QStringLiteral("/commands"),
            encodeProtocolJson(encodeCommand(startVideo)),
            bench_->controller->pairedHeaders(bench_->controller->token)));
        QCOMPARE(started.status, 200);
        QVERIFY(tray.incomingRecording());
        // A recording holds a few frames before it is stopped.
        const std::shared_ptr<VideoTrack> track = sessions().incoming()->runtime->binding->track;
        const quint64 seen = track->framesDelivered();
        QVERIFY(QTest::qWaitFor([&] { return track->framesDelivered() > seen + 10; }));
        run(tray.stopIncomingRecording());
        QVERIFY(!tray.incomingRecording());
        QCOMPARE(sessions().incoming()->state.artifacts.last().artifactId, artifact);
        // Unlike a local capture, a recording of an incoming session is not committed to this
        // device's records; it waits to be transferred.
        QCOMPARE(sessions().incoming()->state.artifacts.last().status,
                 WebcamArtifactStatus::awaitingTransfer);

        bench_->endSession();
        // The watch outlives the session it looked at and reports no peer afterwards. Stopping
        // then answers 409, as with nothing recording, whereas finishLocalRecording without a
        // session answers 404.
        QCOMPARE(tray.incomingPeer(), std::nullopt);
        QCOMPARE(failureOf([&] { run(sessions().stopIncomingRecording()); }),
                 std::pair(409, QStringLiteral("recording-not-active")));
    }

    void refusedCommands_data() {
        // The first two columns describe the state to build before the command: "session" starts
        // one and "recording" then starts a video in it, so recording without session makes no
        // sense.
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("photo, no session") << false << false << "photo" << 404 << "session-not-found";
        QTest::newRow("stop, no session") << false << false << "stop" << 404 << "session-not-found";
        QTest::newRow("stop, nothing recording") << true << false << "stop" << 409 << "recording-not-active";
        QTest::newRow("photo while recording") << true << true << "photo" << 409 << "session-not-ready";
        QTest::newRow("second recording") << true << true << "video" << 409 << "session-not-ready";
        // The default Front Camera has a single 640x480 mode, for which high quality is not
        // offered.
        QTest::newRow("quality not offered") << true << false << "high photo" << 409 << "session-not-ready";
        QTest::newRow("switch while recording") << true << true << "switch" << 409 << "webcam-busy";
        QTest::newRow("preview quality while recording") << true << true << "quality" << 409 << "webcam-busy";
        QTest::newRow("record of another session") << true << false << "open" << 404 << "artifact-not-found";
        QTest::newRow("start on a phone") << false << false << "start" << 403 << "capture-device-required";
    }

    void refusedCommands() {
        QFETCH(bool, session);
        QFETCH(bool, recording);
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, code);
        if (session)
            start();
        if (recording)
            run(sessions().startLocalRecording(CaptureQuality::standard));
        // The snapshots are taken after the setup and before the command, so a difference can come
        // only from the refused command.
        const std::optional<LocalWebcamSession> before = sessions().local();
        const QList<RecordEntry> recordsBefore = records().state();
        // Switched after the snapshots and just before the command; cleanup restores the real
        // platform.
        if (command == QLatin1String("start"))
            setCurrentPlatformForTesting(Platform::IOS);
        // A command name missing from this chain runs nothing and yields (0, ""), which fails the
        // comparison, so a mistyped row cannot pass.
        const auto failure = failureOf([&] {
            if (command == QLatin1String("photo"))
                run(sessions().takeLocalPhoto(CaptureQuality::standard));
            else if (command == QLatin1String("high photo"))
                run(sessions().takeLocalPhoto(CaptureQuality::high));
            else if (command == QLatin1String("video"))
                run(sessions().startLocalRecording(CaptureQuality::standard));
            else if (command == QLatin1String("stop"))
                run(sessions().finishLocalRecording());
            else if (command == QLatin1String("switch"))
                run(sessions().selectLocalCamera(cameraIdNamed(QStringLiteral("Back Camera"))));
            else if (command == QLatin1String("quality"))
                run(sessions().setLocalPreviewQuality(true));
            else if (command == QLatin1String("open"))
                sessions().openLocalRecord(newArtifactId());
            else if (command == QLatin1String("start"))
                start();
        });
        QCOMPARE(failure, std::pair(status, code));
        // Refused before anything happened.
        QCOMPARE(sessions().local(), before);
        QCOMPARE(records().state(), recordsBefore);
    }

    // A photo and a 3 s video go straight into this device's records, complete, with their files.
    void capturesAreCommittedToRecords() {
        start();
        // What other sessions left there waits for its transfer; the local captures leave nothing.
        const QStringList scratchBefore = captureTempFiles();
        run(sessions().takeLocalPhoto(CaptureQuality::standard));
        QCOMPARE(local().capturedRecordIds.size(), 1);
        const QString photo = local().capturedRecordIds.first();
        verifyCommitted(photo, RecordKind::photo);
        QCOMPARE(records().recordById(photo)->webcamName, QStringLiteral("Front Camera"));

        run(sessions().startLocalRecording(CaptureQuality::standard));
        QCOMPARE(local().recordingState, WebcamRecordingState::recording);
        // Copied now because finishing clears it. The record already exists with status
        // "recording", and its id joins the captured list at the start of the recording, not at
        // its end.
        const QString video = *local().recordingRecordId;
        QCOMPARE(local().capturedRecordIds, (QList<QString>{photo, video}));
        QCOMPARE(records().recordById(video)->status, RecordStatus::recording);
        QVERIFY(recordFor(3000));
        run(sessions().finishLocalRecording());
        QCOMPARE(local().recordingState, WebcamRecordingState::idle);
        QCOMPARE(local().recordingRecordId, std::nullopt);
        QCOMPARE(local().recordingElapsedMs, 0);
        verifyCommitted(video, RecordKind::video);
        // The elapsed time passed 3000 ms, but the file's duration is measured on the media and
        // may come out a little shorter; half a second is allowed for that.
        QVERIFY(*records().recordById(video)->durationMs >= 2500);
        QCOMPARE(captureTempFiles(), scratchBefore);

        // Opening works for a record captured in this session; a foreign id is refused, see
        // refusedCommands. Passing no id closes it again.
        sessions().openLocalRecord(video);
        QCOMPARE(local().openedRecordId, video);
        sessions().openLocalRecord(std::nullopt);
        QCOMPARE(local().openedRecordId, std::nullopt);
    }

    void captureThatCannotBeWrittenFails_data() {
        QTest::addColumn<bool>("video");
        QTest::newRow("photo") << false;
        QTest::newRow("video") << true;
    }

    // A capture the records store refuses leaves a failed record with its code, never a complete record
    // without a file, and the session ready for the next capture.
    void captureThatCannotBeWrittenFails() {
        QFETCH(bool, video);
        start();
        probe_->refuse = true;
        const QStringList mediaBefore = QDir(records().recordsRoot()).entryList(QDir::Files);
        const QStringList scratchBefore = captureTempFiles();
        // The checks inside this lambda leave only the lambda. If recordFor times out, no
        // exception is thrown, the result is (0, "") and the check below fails.
        const auto failure = failureOf([&] {
            if (video) {
                run(sessions().startLocalRecording(CaptureQuality::standard));
                QVERIFY(recordFor(500));
                run(sessions().finishLocalRecording());
            } else {
                run(sessions().takeLocalPhoto(CaptureQuality::standard));
            }
        });
        // The store's own error reaches the caller; the record names the failure.
        QVERIFY(failure.first != 0);
        // A failed capture still adds its id to the session's list, so the last entry is the one
        // just refused.
        const std::optional<RecordEntry> record = records().recordById(local().capturedRecordIds.last());
        QVERIFY(record);
        QCOMPARE(record->status, RecordStatus::failed);
        QCOMPARE(record->errorCode, QStringLiteral("capture-write-failed"));
        QCOMPARE(record->mediaFileName, std::nullopt);
        QCOMPARE(QDir(records().recordsRoot()).entryList(QDir::Files), mediaBefore);
        QCOMPARE(captureTempFiles(), scratchBefore);
        QCOMPARE(local().recordingState, WebcamRecordingState::idle);
        QCOMPARE(local().recordingRecordId, std::nullopt);
        // The same session is used again, which shows that the failure left nothing locked or half
        // recorded.
        probe_->refuse = false;
        run(sessions().takeLocalPhoto(CaptureQuality::standard));
        verifyCommitted(local().capturedRecordIds.last(), RecordKind::photo);
    }

    // Ending during a recording keeps the video, then lets the camera go.
    void endDuringRecordingKeepsTheVideo() {
        start();
        run(sessions().startLocalRecording(CaptureQuality::standard));
        const QString video = *local().recordingRecordId;
        QVERIFY(recordFor(1000));
        // Taken before the end, because the session's state and its pointer to the runtime are
        // gone afterwards.
        const std::shared_ptr<LocalSessionRuntime> runtime = local().runtime;
        run(sessions().endLocalSession());
        QVERIFY(!sessions().local());
        QVERIFY(!keptAwake());
        verifyCommitted(video, RecordKind::video);
        // The timer is checked as well: left running, its tick would work on a disposed session.
        QVERIFY(runtime->disposed && !runtime->binding && !runtime->registry && !runtime->recordingTimer);
    }

    // Two ends at once (the page's close and its disposal): one runs, the other waits for it, and the
    // running recording is kept.
    void secondEndWaitsForTheFirst() {
        start();
        run(sessions().startLocalRecording(CaptureQuality::standard));
        const QString video = *local().recordingRecordId;
        QVERIFY(recordFor(1000));
        bool firstDone = false;
        bool secondDone = false;
        // The coroutine reads "this" through the lambda object and "done" through a reference, so
        // the lambda and both flags must outlive the two tasks.
        auto end = [this](bool &done) -> QCoro::Task<> {
            co_await sessions().endLocalSession();
            done = true;
        };
        // Both tasks begin at once and run to their first suspension, so the second end arrives
        // while the first is still finishing the recording.
        QCoro::Task<> first = end(firstDone);
        QCoro::Task<> second = end(secondDone);
        // The second end does not clear the session under the first one's finishing recording.
        QVERIFY(sessions().local());
        // The second is awaited first on purpose: had it returned early, firstDone would still be
        // false on the next line.
        run(std::move(second));
        QVERIFY(firstDone);
        run(std::move(first));
        QVERIFY(!sessions().local());
        verifyCommitted(video, RecordKind::video);
    }

    // A recording still running at 30 minutes is finished by the tick; its elapsed time stops at the cap.
    void recordingStopsAtThirtyMinutes() {
        // The clock reads this variable by reference, so assigning to it moves time. It is
        // installed before the recording starts, so the start and the later ticks are measured on
        // the same clock.
        UtcTime now = UtcTime::now();
        setCaptureCommandClock([&now] { return now; });
        start();
        run(sessions().startLocalRecording(CaptureQuality::standard));
        const QString video = *local().recordingRecordId;
        qint64 largest = 0;
        // Finishing sets the elapsed time back to 0, so its peak can be caught only by watching
        // each change.
        connect(&sessions(), &Notifier::changed, this, [&] {
            if (sessions().local())
                largest = std::max(largest, sessions().local()->recordingElapsedMs);
        });
        // Jumps to 31 minutes, 1,860,000 ms, past the cap of 1,800,000 ms. The tick that notices
        // must publish the cap and not the real difference.
        now = now.addMillis(31 * 60 * 1000);
        QVERIFY(QTest::qWaitFor([&] { return records().recordById(video)->status == RecordStatus::complete; },
                                30000));
        // The slot and the clock refer to locals of this function, so both are detached before it
        // returns.
        disconnect(&sessions(), &Notifier::changed, this, nullptr);
        setCaptureCommandClock({});
        QCOMPARE(largest, LocalWebcamSession::maxRecordingMs);
        QCOMPARE(local().recordingState, WebcamRecordingState::idle);
        verifyCommitted(video, RecordKind::video);
    }
};

MEDIA_TEST_MAIN(TestLocalSession)
#include "tst_local_session.moc"
