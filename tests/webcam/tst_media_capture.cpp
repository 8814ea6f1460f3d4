/*
 * Runs Qt tests against the camera capture code with synthetic cameras, from listing and opening a
 * camera to photos, recordings, error codes and release. Cameras are described in an environment
 * variable, and a MediaEngine built after it is set offers them. Most tests build a CameraRegistry
 * on one of two shared engines, open a camera through it, and drive the returned binding through
 * photos, recordings or release. Its signals fill a list of events, which several tests compare in
 * exact order. Files are checked by reading them back from disk, not just by the values the
 * registry returns. Engines, directory and environment are shared, so a test that changes such
 * state has to put it back.
 */
#include "i18n/app_locale.h"
#include "records/media_parsers.h"
#include "support/await_task.h"

#include "webcam/media/camera_registry.h"
#include "webcam/media/camera_track.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/capture_sizes.h"
#include "webcam/media/native_capture.h"
#include "webcam/protocol/camera_error_code.h"

#include <gst/pbutils/pbutils.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Turns an expected failure into text that QCOMPARE can check. Only E is caught, so an exception
// of an unrelated type passes through to the caller. A task that succeeds gives "no failure",
// which then shows up as the actual value in the failed comparison. Callers append .then([](auto)
// {}) to tasks that carry a result, because this takes a task without one.
template <typename E> QString failureText(QCoro::Task<> task) {
    try {
        awaitTask(std::move(task));
    } catch (const E &error) {
        return error.message();
    }
    return QStringLiteral("no failure");
}

// What GstDiscoverer reads from a file: its duration, and the caps of its video and audio streams.
struct Probe {
    // Stays -1 when discovery fails, so a failure cannot pass for a file of zero length.
    qint64 durationMs = -1;
    QStringList video;
    QStringList audio;
};

// Reads a file with GStreamer's own discoverer, as a second opinion beside the app's MP4 parser. A
// failure is not reported: the caller gets the defaults, -1 and two empty lists, and has to check
// for them.
Probe discover(const QString &path) {
    Probe probe;
    GError *error = nullptr;
    // The discoverer gives up on a file after 10 seconds.
    GstDiscoverer *discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    // Takes the error of a failed creation, so the early return frees it. After a successful
    // creation the pointer is still null and can be passed to the next call.
    GErrorRef owned(error);
    if (!discoverer)
        return probe;
    GstDiscovererInfo *info = gst_discoverer_discover_uri(
        discoverer, QUrl::fromLocalFile(path).toString().toUtf8().constData(), &error);
    // The discovery may have set the error anew, so ownership is taken a second time.
    owned.reset(error);
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        // GStreamer counts in nanoseconds, and the division drops the rest: 3,033,333,333 ns
        // becomes 3033 ms.
        probe.durationMs = qint64(gst_discoverer_info_get_duration(info) / GST_MSECOND);
        const auto capsOf = [](GList *streams) {
            QStringList result;
            for (GList *item = streams; item; item = item->next) {
                CapsRef caps(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(item->data)));
                result << capsText(caps.get());
            }
            // Frees the list together with its references to the stream infos, so the caps have to
            // be turned into text before this.
            gst_discoverer_stream_info_list_free(streams);
            return result;
        };
        probe.video = capsOf(gst_discoverer_info_get_video_streams(info));
        probe.audio = capsOf(gst_discoverer_info_get_audio_streams(info));
    }
    // An info can come back even when the result is not OK, so it is released outside the branch
    // above.
    if (info)
        g_object_unref(info);
    g_object_unref(discoverer);
    return probe;
}

// Checks a photo or poster on disk against what its result states: size, hash and dimensions. A
// failed check returns from this helper only; the test is marked as failed, but the calling test
// goes on with its next line.
void verifyJpegFile(const CaptureResult &result) {
    QFile file(result.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(qint64(bytes.size()), result.sizeBytes);
    // A JPEG starts with the bytes FF D8 and ends with FF D9, so a file cut off in the middle
    // fails here even if its header can still be read.
    QVERIFY(bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9"));
    // The hash is computed afresh from the bytes on disk. toHex gives lower-case digits, so the
    // result has to hold lower-case hex too.
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
             result.sha256);
    // Data that cannot be decoded gives a null image of size 0x0, which matches no real photo.
    const QImage image = QImage::fromData(bytes, "JPEG");
    QCOMPARE(image.size(), QSize(result.width, result.height));
}

} // namespace

// Lets a BusError be held in a QVariant. The macro has to stand at global scope, which is why it
// follows the closed namespace.
Q_DECLARE_METATYPE(media::BusError)

// The preset ladder and the cameras that reach each of its modes: each camera offers one preset's size,
// or sizes that show the ladder's order.
const QList<QPair<QString, QSize>> ladderCameras{{"4k", {3840, 2160}},       {"1440p", {2560, 1440}},
                                                 {"1080p", {1920, 1080}},    {"720p", {1280, 720}},
                                                 {"4:3 12mp", {4096, 3072}}, {"4:3 11mp", {3840, 2880}},
                                                 {"4:3 5mp", {2560, 1920}},  {"4:3 1440", {1920, 1440}},
                                                 {"960p", {1280, 960}},      {"vga", {640, 480}}};

// Builds the variable's value, starting "4k [3840x2160],1440p [2560x1440]". Commas separate
// cameras, so the modes of one camera are separated by spaces inside its brackets.
QString ladderCamerasVariable() {
    QStringList cameras;
    for (const auto &[name, size] : ladderCameras)
        cameras << QStringLiteral("%1 [%2x%3]").arg(name).arg(size.width()).arg(size.height());
    // Four cameras beyond the ladder: one with two modes, one whose only mode is no preset, and
    // two marked busy, which stand for cameras held by another process.
    cameras << QStringLiteral("wide first [1280x720 4096x3072]") << QStringLiteral("no preset [800x600]")
            << QStringLiteral("held [busy]") << QStringLiteral("held hd [busy 1920x1080]");
    return cameras.join(QLatin1Char(','));
}

class TestMediaCapture : public QObject {
    Q_OBJECT
    MediaEngine *engine = nullptr;
    MediaEngine *ladderEngine = nullptr; // cameras with other modes, and cameras held elsewhere
    // Passed to each registry as its directory for files. It is removed with its contents when the
    // test object is destroyed.
    QTemporaryDir dir;

    // Makes a registry whose events are appended to the given list, on the front camera's engine
    // unless another is given. The connection keeps a reference to the list, so callers declare
    // the list before the registry and it outlives it.
    std::unique_ptr<CameraRegistry> newRegistry(QList<CaptureEvent> &events, MediaEngine *on = nullptr) {
        MediaEngine &use = on ? *on : *engine;
        auto registry = std::make_unique<CameraRegistry>(use, use.webrtcMethodChannel(), dir.path());
        connect(registry.get(), &CameraRegistry::captureEvent, this,
                [&events](const CaptureEvent &event) { events << event; });
        return registry;
    }

    // Returns null when no camera is listed, so callers check the binding before using it.
    std::shared_ptr<CaptureBinding> openFirst(CameraRegistry &registry) {
        const QList<CameraInfo> cameras = awaitTask(registry.listCameras());
        if (cameras.isEmpty())
            return nullptr;
        return awaitTask(registry.openCamera(cameras.first().id));
    }

private Q_SLOTS:
    // The variable belongs to the whole process, so each engine is created right after its own
    // value is set. With the two steps in another order, both engines would offer the same
    // cameras.
    void initTestCase() {
        qputenv(syntheticCamerasVariable, "Front Camera");
        engine = new MediaEngine(this);
        qputenv(syntheticCamerasVariable, ladderCamerasVariable().toUtf8());
        ladderEngine = new MediaEngine(this);
        QVERIFY(dir.isValid());
    }

    // A camera without a name is named by its place among the cameras, in the app's language.
    void unnamedCamerasAreNumbered_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("en") << "en" << QStringList{"Front", "Webcam 2", "Webcam 3"};
        QTest::newRow("fi") << "fi" << QStringList{"Front", "Verkkokamera 2", "Verkkokamera 3"};
    }
    void unnamedCamerasAreNumbered() {
        QFETCH(QString, locale);
        QFETCH(QStringList, labels);
        // The first camera has only a name, the other two only brackets. Numbers follow the place
        // in the list counted from 1, so the second camera is "Webcam 2" although it is the first
        // without a name.
        qputenv(syntheticCamerasVariable, "Front, [640x480], [busy]");
        // An engine of its own, created after the variable is set; the shared engines keep the
        // cameras they started with.
        MediaEngine unnamed;
        awaitTask(setAppLocale(*appLocaleFromTag(locale)));
        // Restores English even when a comparison below returns early. Other tests compare English
        // messages and would fail under Finnish.
        const auto english = qScopeGuard([] { awaitTask(setAppLocale(AppLocale::en)); });
        QList<CaptureEvent> events;
        auto registry = newRegistry(events, &unnamed);
        QStringList listed;
        for (const CameraInfo &camera : awaitTask(registry->listCameras()))
            listed << camera.label;
        QCOMPARE(listed, labels);
    }

    // The id of the ladder engine's camera with that label; empty (which no opening accepts) when none.
    QString ladderCameraId(CameraRegistry &registry, const QString &label) {
        // Ids are generated UUIDs, not fixed texts, so a test finds its camera by label. This
        // helper stands among the slots, but Qt Test does not run it, since it takes arguments and
        // returns a value.
        for (const CameraInfo &camera : awaitTask(registry.listCameras()))
            if (camera.label == label)
                return camera.id;
        return QString();
    }

    // Runs after the last test and before the test object, which owns both engines, is destroyed.
    // The wait ends after 10 seconds at the latest.
    void cleanupTestCase() { media::waitForBackgroundWork(10s); }

    // A photo is the newest frame as JPEG within the quality's bounds; a recording is H.264 in MP4 with
    // no audio, as long as the time it ran, finished with a poster within the poster limits.
    void photosAndRecording() {
        QList<CaptureEvent> events;
        auto registry = newRegistry(events);
        const QList<CameraInfo> cameras = awaitTask(registry->listCameras());
        QCOMPARE(cameras.size(), 1);
        QCOMPARE(cameras.first().label, QStringLiteral("Front Camera"));
        QCOMPARE(cameras.first().deviceId, QStringLiteral("synthetic:1"));
        // The id is a random (version 4) UUID in lower case, distinct from the device id. The
        // registry opens by this id, while the engine's own calls in other tests use
        // "synthetic:1".
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(cameras.first().id)
                    .hasMatch());
        // An unknown id is refused before anything opens, and the event list checked at the end
        // shows that it adds no event.
        QCOMPARE(failureText<StateError>(registry->openCamera(QStringLiteral("elsewhere")).then([](auto) {})),
                 QStringLiteral("The selected camera is unavailable"));

        const auto binding = awaitTask(registry->openCamera(cameras.first().id));
        QCOMPARE(binding->profile.width, 1920); // the largest preset the camera offers
        QCOMPARE(binding->profile.height, 1080);
        QCOMPARE(binding->profile.fps, 30);
        // Both qualities are offered because they differ for this camera: standard photos are
        // 1280x720 and high ones 1920x1080.
        QCOMPARE(binding->profile.photoQualities, (QList{CaptureQuality::standard, CaptureQuality::high}));
        QCOMPARE(binding->profile.videoQualities, (QList{CaptureQuality::standard, CaptureQuality::high}));
        QCOMPARE(binding->previewWidth, 1280);
        QCOMPARE(binding->previewHeight, 720);
        // A registry holds one open camera at a time, and opening the same camera again is refused
        // too. The first binding stays usable, as the photos below show.
        QCOMPARE(failureText<StateError>(registry->openCamera(cameras.first().id).then([](auto) {})),
                 QStringLiteral("A camera is already open"));

        const CaptureResult standard =
            awaitTask(registry->takeNativePhoto(binding, CaptureQuality::standard));
        QCOMPARE(QSize(standard.width, standard.height), QSize(1280, 720));
        QVERIFY(standard.path.startsWith(dir.path()) && standard.path.endsWith(QStringLiteral(".jpg")));
        verifyJpegFile(standard);
        // A photo is the newest frame, not a kept one: a later photo shows the moving pattern moved on.
        const quint64 delivered = binding->track->framesDelivered();
        // With 10 frames delivered so far, this waits for 12, so at least two new frames arrive
        // before the next photo.
        QVERIFY(QTest::qWaitFor([&] { return binding->track->framesDelivered() > delivered + 1; }, 10000));
        const CaptureResult later = awaitTask(registry->takeNativePhoto(binding, CaptureQuality::standard));
        QVERIFY(later.sha256 != standard.sha256);
        const CaptureResult high = awaitTask(registry->takeNativePhoto(binding, CaptureQuality::high));
        QCOMPARE(QSize(high.width, high.height), QSize(1920, 1080));
        verifyJpegFile(high);
        // The counters describe the camera's frames, so the width is 1920 even though standard
        // photos are 1280 wide.
        const QVariantMap counters = awaitTask(registry->readCaptureCounters(binding));
        QVERIFY(counters.value(QStringLiteral("framesReceived")).toLongLong() > 0);
        QCOMPARE(counters.value(QStringLiteral("width")).toInt(), 1920);

        awaitTask(registry->startNativeRecording(binding, CaptureQuality::standard));
        QElapsedTimer recorded;
        recorded.start();
        QVERIFY(binding->recording);
        // Both refusals come while the recording runs and must leave it running: the stop further
        // down still has to succeed and give a full-length file.
        QCOMPARE(failureText<StateError>(
                     registry->takeNativePhoto(binding, CaptureQuality::standard).then([](auto) {})),
                 QStringLiteral("Photos cannot be taken while recording"));
        QCOMPARE(failureText<StateError>(
                     registry->startNativeRecording(binding, CaptureQuality::standard).then([](auto) {})),
                 QStringLiteral("Recording is already active"));
        QTest::qWait(3000);
        // Read before the stop, so the time needed to finish the file and make the poster is not
        // counted as recorded time.
        const qint64 recordedMs = recorded.elapsed();
        const CaptureResult video = awaitTask(registry->stopNativeRecording(binding));
        QVERIFY(!binding->recording);
        QVERIFY(video.path.endsWith(QStringLiteral(".mp4")));
        QCOMPARE(QSize(video.width, video.height), QSize(1280, 720));
        QCOMPARE(QFileInfo(video.path).size(), video.sizeBytes);
        // The duration is optional, and the lines below dereference it.
        QVERIFY(video.durationMs);
        // Exactly the length the file states, which every check of a transfer compares it with. A loaded
        // machine delivers the first frames late, so the file may fall short of the time waited (by half
        // a second under a parallel suite), but it never holds more.
        QCOMPARE(video.durationMs, parseMp4Media(video.path).durationMs);
        // For a measured 3010 ms, a file longer than 2010 ms and up to 3260 ms passes.
        QVERIFY2(*video.durationMs > recordedMs - 1000 && *video.durationMs <= recordedMs + 250,
                 qPrintable(QStringLiteral("%1 ms of %2 ms").arg(*video.durationMs).arg(recordedMs)));

        const Probe probe = discover(video.path);
        // Also catches a failed discovery, which gives an empty list, before first() is called on
        // it.
        QCOMPARE(probe.video.size(), 1);
        // Only the start is compared, since the caps text goes on with further fields.
        QVERIFY2(probe.video.first().startsWith(QStringLiteral("video/x-h264")),
                 qPrintable(probe.video.first()));
        QVERIFY(probe.audio.isEmpty());
        QVERIFY2(qAbs(probe.durationMs - *video.durationMs) <= 250,
                 qPrintable(QStringLiteral("%1 ms of %2 ms").arg(probe.durationMs).arg(*video.durationMs)));

        QVERIFY(video.poster);
        QVERIFY(video.poster->path.endsWith(QStringLiteral("_poster.jpg")));
        QVERIFY(std::max(video.poster->width, video.poster->height) <= NativeCaptureChannel::posterMaxSide);
        QVERIFY(video.poster->sizeBytes <= NativeCaptureChannel::posterMaxBytes);
        // The 1280x720 video is halved on both sides, which keeps its 16:9 shape.
        QCOMPARE(QSize(video.poster->width, video.poster->height), QSize(640, 360));
        verifyJpegFile(*video.poster);

        awaitTask(registry->detachCaptureBinding(binding));
        awaitTask(registry->detachCaptureBinding(binding)); // a second detach adds nothing
        QCOMPARE(failureText<StateError>(registry->readCaptureCounters(binding).then([](auto) {})),
                 QStringLiteral("The capture handle is closed"));
        // The whole list is compared, so photos, refused calls and the second detach must add no
        // event. None of the four carries an error code.
        const QList<CaptureEvent> expected{{WebcamCaptureEventType::opened, std::nullopt},
                                           {WebcamCaptureEventType::recordingStarted, std::nullopt},
                                           {WebcamCaptureEventType::recordingStopped, std::nullopt},
                                           {WebcamCaptureEventType::closed, std::nullopt}};
        QCOMPARE(events, expected);

        bool closed = false;
        // Connected before the release, because the signal is expected by the time the release has
        // finished.
        connect(registry.get(), &CameraRegistry::captureEventsClosed, this, [&closed] { closed = true; });
        awaitTask(registry->releaseCameraRegistry());
        QVERIFY(closed);
    }

    // Detaching a recording binding finishes the recording first; the file is complete.
    void detachWhileRecording() {
        QList<CaptureEvent> events;
        auto registry = newRegistry(events);
        const auto binding = openFirst(*registry);
        QVERIFY(binding);
        awaitTask(registry->startNativeRecording(binding, CaptureQuality::high));
        QTest::qWait(500);
        // No stop is called here; releasing the registry has to detach the binding and so end the
        // recording. Events 0 and 1 are the opening and the start, and the stop has to come before
        // the close.
        awaitTask(registry->releaseCameraRegistry());
        QCOMPARE(events.size(), 4);
        QCOMPARE(events[2].type, WebcamCaptureEventType::recordingStopped);
        QCOMPARE(events[3].type, WebcamCaptureEventType::closed);
        QVERIFY(binding->closed);
    }

    // The native side's reports name files elsewhere; the registry keeps to the files it asked for. Two
    // stops of one recording run the native stop once and both get its result.
    void reportedPathsAreNotTrustedAndStopsShareOneRun() {
        // Stands between the registry and the engine's real channel. Calls are passed on, so real
        // files are written, but each map reply with a path gets that path replaced.
        struct Misreporting : WebrtcMethodChannel {
            WebrtcMethodChannel &real;
            int stops = 0;
            explicit Misreporting(WebrtcMethodChannel &channel) : real(channel) {}
            QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override {
                // Counted before the real call is awaited, so a stop counts from the moment it is
                // requested.
                if (method == QStringLiteral("webcamCaptureStopRecording"))
                    ++stops;
                QVariant reply = co_await real.invokeMethod(method, arguments);
                // Replies that are no map or hold no path go through unchanged.
                if (reply.typeId() != QMetaType::QVariantMap ||
                    !reply.toMap().contains(QStringLiteral("path")))
                    co_return reply;
                QVariantMap map = reply.toMap();
                map.insert(QStringLiteral("path"), QStringLiteral("/etc/passwd"));
                if (map.contains(QStringLiteral("poster"))) {
                    // value() returns a copy of the inner map, so the changed poster has to be
                    // inserted again.
                    QVariantMap poster = map.value(QStringLiteral("poster")).toMap();
                    poster.insert(QStringLiteral("path"), QStringLiteral("/etc/shadow"));
                    map.insert(QStringLiteral("poster"), poster);
                }
                co_return map;
            }
        } channel(engine->webrtcMethodChannel());
        // Built directly, since newRegistry always uses the engine's own channel. It is declared
        // after the channel it refers to and is therefore destroyed first.
        CameraRegistry registry(*engine, channel, dir.path());
        const QList<CameraInfo> cameras = awaitTask(registry.listCameras());
        const auto binding = awaitTask(registry.openCamera(cameras.first().id));

        const CaptureResult photo = awaitTask(registry.takeNativePhoto(binding, CaptureQuality::standard));
        // The slash at the end keeps a neighbouring directory whose name merely begins the same
        // from passing.
        QVERIFY(photo.path.startsWith(dir.path() + QLatin1Char('/')));
        verifyJpegFile(photo);

        // Frames counted since the recording started: the photo's frames say nothing about the recorder.
        const quint64 before = binding->track->framesDelivered();
        awaitTask(registry.startNativeRecording(binding, CaptureQuality::standard));
        QVERIFY(QTest::qWaitFor([&] { return binding->track->framesDelivered() > before + 10; }, 20000));
        // QCoro tasks start when they are called, so both stops are under way before either is
        // awaited. Awaited one after the other, the second would find the recording finished and
        // be refused, as the check further down shows.
        QCoro::Task<CaptureResult> first = registry.stopNativeRecording(binding);
        QCoro::Task<CaptureResult> second = registry.stopNativeRecording(binding);
        const CaptureResult video = awaitTask(std::move(first));
        QCOMPARE(awaitTask(std::move(second)), video);
        QCOMPARE(channel.stops, 1);
        QVERIFY(!binding->recording);
        QVERIFY(video.path.startsWith(dir.path() + QLatin1Char('/')) &&
                video.path.endsWith(QStringLiteral(".mp4")));
        QCOMPARE(QFileInfo(video.path).size(), video.sizeBytes);
        QVERIFY(video.poster && video.poster->path.startsWith(dir.path() + QLatin1Char('/')));
        verifyJpegFile(*video.poster);
        // Once finished, a further stop is refused and runs nothing.
        QCOMPARE(failureText<StateError>(registry.stopNativeRecording(binding).then([](auto) {})),
                 QStringLiteral("Recording is not active"));
        QCOMPARE(channel.stops, 1);
        awaitTask(registry.releaseCameraRegistry());
    }

    // An unplugged camera is reported once, by the presence watch.
    void unpluggedCameraIsReportedOnce() {
        QList<CaptureEvent> events;
        auto registry = newRegistry(events);
        const auto binding = openFirst(*registry);
        QVERIFY(binding);
        // Changes the shared engine, so the camera is connected again below;
        // openedTrackHasItsFirstFrame uses the same device later.
        engine->setSyntheticCameraConnected(QStringLiteral("synthetic:1"), false);
        const CaptureEvent gone{WebcamCaptureEventType::error, capture_codes::cameraDisconnected};
        QVERIFY(QTest::qWaitFor([&] { return events.contains(gone); }, 5000));
        QTest::qWait(2500); // one more watch period: nothing further
        QCOMPARE(events.count(gone), 1);
        engine->setSyntheticCameraConnected(QStringLiteral("synthetic:1"), true);
        QVERIFY(!binding->closed); // the session decides; the binding stays until it is detached
        awaitTask(registry->releaseCameraRegistry());
    }

    void everyPresetOfTheLadder_data() {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QSize>("opened");
        for (const auto &[name, size] : ladderCameras)
            QTest::newRow(qPrintable(name)) << name << size;
        // The camera also offers 4096x3072, about 12.6 million pixels against 0.9 million, yet
        // 1280x720 has to open: the order of the ladder decides, not the pixel count.
        QTest::newRow("16:9 before a larger 4:3") << QStringLiteral("wide first") << QSize(1280, 720);
    }

    // Every mode of the ladder opens, at that size: the profile, the qualities it offers and the photo
    // sizes follow from it.
    void everyPresetOfTheLadder() {
        QFETCH(QString, camera);
        QFETCH(QSize, opened);
        QList<CaptureEvent> events;
        auto registry = newRegistry(events, ladderEngine);
        const auto binding = awaitTask(registry->openCamera(ladderCameraId(*registry, camera)), 60s);
        // The track's settings tell which mode really runs; the profile is then compared with the
        // same size, so the two cannot drift apart.
        const QVariantMap settings = binding->track->settings();
        QCOMPARE(QSize(settings.value("width").toInt(), settings.value("height").toInt()), opened);
        QCOMPARE(QSize(binding->profile.width, binding->profile.height), opened);
        // Expected sizes come from the same size functions for every mode. Fixed numbers are
        // checked in photosAndRecording, for 1920x1080.
        const FrameSize preview = defaultPreviewBounds(opened.width(), opened.height());
        QCOMPARE(QSize(binding->previewWidth, binding->previewHeight), QSize(preview.width, preview.height));
        for (const CaptureQuality quality : {CaptureQuality::standard, CaptureQuality::high}) {
            const FrameSize bounds = photoBoundsFor(opened.width(), opened.height(), quality);
            // Standard is always offered. High is offered only when its bounds differ: at
            // 1920x1080 they are 1920x1080 against 1280x720, so it is. Where both are equal, high
            // must be missing from the profile.
            const bool offered =
                quality == CaptureQuality::standard ||
                bounds != photoBoundsFor(opened.width(), opened.height(), CaptureQuality::standard);
            QCOMPARE(binding->profile.photoQualities.contains(quality), offered);
            if (!offered)
                continue;
            const CaptureResult photo = awaitTask(registry->takeNativePhoto(binding, quality), 60s);
            QCOMPARE(QSize(photo.width, photo.height), QSize(bounds.width, bounds.height));
        }
        // The same rule for video, but with the preview bounds, so a camera may offer high for one
        // kind and not for the other.
        const bool highVideo = previewBoundsFor(opened.width(), opened.height(), CaptureQuality::standard) !=
                               previewBoundsFor(opened.width(), opened.height(), CaptureQuality::high);
        QCOMPARE(binding->profile.videoQualities.contains(CaptureQuality::high), highVideo);
        awaitTask(registry->releaseCameraRegistry());
    }

    void failedOpenings_data() {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::newRow("held by another process")
            << QStringLiteral("held") << capture_codes::cameraInUse << 409;
        QTest::newRow("held, one mode: later presets without it do not hide it")
            << QStringLiteral("held hd") << capture_codes::cameraInUse << 409;
        QTest::newRow("no preset mode")
            << QStringLiteral("no preset") << capture_codes::unsupportedCameraProfile << 422;
    }

    // A camera that another process holds plays, then fails on the bus: the opening fails with its
    // cause (409), not with a first-frame time-out; one error event, no binding.
    void failedOpenings() {
        QFETCH(QString, camera);
        QFETCH(QString, code);
        QFETCH(int, status);
        QList<CaptureEvent> events;
        auto registry = newRegistry(events, ladderEngine);
        const QString id = ladderCameraId(*registry, camera);
        // Makes sure the camera was found, so that the failure below comes from the opening and
        // not from an empty id.
        QVERIFY(!id.isEmpty());
        try {
            awaitTask(registry->openCamera(id), 60s);
            // QFAIL returns from the test, so the checks after the catch run only when a
            // CameraError was thrown.
            QFAIL("the camera opened");
        } catch (const CameraError &error) {
            QCOMPARE(error.code(), code);
            QCOMPARE(protocolErrorFromCaptureCode(error).httpStatus(), status);
        }
        // Exactly one event, with the same code as the exception and no "opened" before it.
        QCOMPARE(events, (QList<CaptureEvent>{{WebcamCaptureEventType::error, code}}));
        QVERIFY(!registry->openBinding());
        awaitTask(registry->releaseCameraRegistry());
    }

    // The engine's request for a camera ends when the camera has delivered its first frame, which the
    // track learns without any frame consumer attached.
    void openedTrackHasItsFirstFrame() {
        // Asks the engine directly, without a registry, so the source is the device id and not a
        // registry id.
        QVariantMap video{{"optional", QVariantList{QVariantMap{{"sourceId", "synthetic:1"}}}},
                          {"width", 1280},
                          {"height", 720},
                          {"frameRate", 30}};
        const QVariantMap constraints{{"audio", false}, {"video", video}};
        const auto stream = awaitTask(engine->getUserMedia(constraints));
        QCOMPARE(stream->videoTracks().size(), 1);
        const auto track = stream->videoTracks().first();
        // There is no wait before this check: the flag has to be set already when the request
        // completes.
        QVERIFY(track->hasFirstFrame());
        QVERIFY(!track->isEnded());
        awaitTask(stream->dispose());
        QVERIFY(track->isEnded());
    }

    void cameraErrorsByCause_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("expected");
        QTest::newRow("busy") << int(GST_RESOURCE_ERROR_BUSY) << false << capture_codes::cameraInUse;
        QTest::newRow("not authorized")
            << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << false << capture_codes::cameraPermissionDenied;
        // The two "gone" rows differ in error code and in the started flag: a camera not found
        // before the start is unavailable, a read error on a running one means it was
        // disconnected.
        QTest::newRow("gone before start")
            << int(GST_RESOURCE_ERROR_NOT_FOUND) << false << capture_codes::cameraUnavailable;
        QTest::newRow("gone while running")
            << int(GST_RESOURCE_ERROR_READ) << true << capture_codes::cameraDisconnected;
    }

    // A camera pipeline's error becomes a stable code by its cause, never by its message text.
    void cameraErrorsByCause() {
        QFETCH(int, code);
        QFETCH(bool, started);
        QFETCH(QString, expected);
        media::BusError error;
        // GStreamer's error codes are plain numbers that have a meaning only within their domain,
        // so both are set.
        error.domain = GST_RESOURCE_ERROR;
        error.code = code;
        // The text names two causes at once and is the same for each row, so a mapping that
        // searched it could not give the four different codes.
        error.message = QStringLiteral("Device is busy or permission denied"); // the text must not matter
        QCOMPARE(cameraCodeForBusError(error, started), expected);
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output is included below, after
// the definition it needs.
QTEST_MAIN(TestMediaCapture)
#include "tst_media_capture.moc"
