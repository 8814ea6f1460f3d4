// The capture view's video player: loading real H.264 files and files that are not videos, seeking,
// playing and pausing, frames reaching the view's sink, and disposal. The video player view's seek queue
// over a stand-in player whose seeks the test completes by hand. The capture view itself, loaded from the
// app's QML over a LiveViewState the test fills: photos, the video's states and the control bar. And the
// live preview's frame path: a renderer's frames in a QML VideoOutput that goes away while they flow.

#include "records/media_fixtures.h"
#include "support/await_task.h"
#include "support/qml_items.h"
#include "support/qml_root.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/live_view_state.h"
#include "ui/live/video_seek_queue.h"
#include "webcam/media/gst_util.h"
#include "webcam/media/video_renderer.h"
#include "webcam/media/video_track.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <atomic>
#include <gst/gst.h>
#include <thread>

namespace {

// A real recording as the app makes them: H.264 of I420 frames in MP4, no audio, 15 frames a second.
QString makeVideo(const QTemporaryDir &dir, const QString &name, int width, int height, int frames) {
    const QString path = dir.filePath(name);
    const QString pipeline =
        QStringLiteral(
            "videotestsrc num-buffers=%1 ! video/x-raw,format=I420,width=%2,height=%3,framerate=15/1 ! "
            "x264enc speed-preset=ultrafast ! h264parse ! mp4mux ! filesink location=\"%4\"")
            .arg(frames)
            .arg(width)
            .arg(height);
    return media_fixtures::runPipeline(pipeline, path) ? path : QString(); // the pipeline fills %4
}

// Runs the event loop until the condition holds (or a generous deadline passes).
template <typename F> bool eventually(F condition) {
    return QTest::qWaitFor(condition, 20000);
}

// A player whose operations wait until the test completes them.
class ManualPlayer : public VideoPlayerController {
public:
    explicit ManualPlayer(qint64 duration) : duration_(duration) {}

    qint64 duration() const override { return duration_; }
    qint64 position() const override { return position_; }
    bool playing() const override { return false; }
    bool initialized() const override { return true; }
    QString errorString() const override { return {}; }
    qreal aspectRatio() const override { return 16.0 / 9.0; }
    void setVideoSink(QObject *) override {}
    void releaseVideoSink(QObject *) override {}

    QCoro::Task<> seekTo(qint64 ms) override {
        seeks.append(ms);
        const Completer<> done = pending_.emplace_back();
        co_await done;
        position_ = ms;
    }
    QCoro::Task<> play() override {
        const Completer<> done = pending_.emplace_back();
        co_await done;
    }
    QCoro::Task<> pause() override { co_return; }

    // Completes the oldest seek or play that waits, with a failure when asked.
    void finishSeek(bool fail = false) {
        QVERIFY(!pending_.isEmpty());
        Completer<> done = pending_.takeFirst();
        if (fail)
            done.completeError(std::make_exception_ptr(VideoPlayerError(QStringLiteral("seek failed"))));
        else
            done.complete();
    }

    QList<qint64> seeks;

private:
    qint64 duration_;
    qint64 position_ = 0;
    QList<Completer<>> pending_;
};

// The page model's side of the capture view: counts its requests for the player.
class PageModelDouble : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void openCaptureVideo() { ++openRequests; }
    int openRequests = 0;
};

// A capture view in the app's root window, over a state the test fills.
struct CaptureViewFixture {
    QmlRoot root;
    LiveViewState state;
    PageModelDouble model;
    QQuickItem *view = nullptr;

    CaptureViewFixture(const QVariantMap &record, const QString &file) {
        state.liveArea = LiveViewState::CaptureArea;
        state.captureRecord = record;
        state.captureFileUrl = QUrl::fromLocalFile(file);
        view = root.create(QStringLiteral("live/CaptureView.qml"),
                           {{QStringLiteral("state"), QVariant::fromValue<QObject *>(&state)},
                            {QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
        if (view) {
            view->setSize({320, 320});
            view->setPosition({0, 0});
        }
    }
    QQuickItem *find(const QString &name) const {
        return qobject_cast<QQuickItem *>(qml_items::findItem(view, name));
    }
    // The page reports the player it opened for the shown record.
    void showPlayer(CaptureVideoPlayer &player) {
        state.videoPlayer = &player;
        state.openedVideoId = state.captureRecord.value(QStringLiteral("id")).toString();
        state.publish();
    }
    // The message the view shows in place of the media, or empty when it shows none.
    QString message() const {
        QQuickItem *item = find(QStringLiteral("captureMessage"));
        if (QQuickItem *player = find(QStringLiteral("videoUnavailable")); player && player->isVisible())
            item = player;
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }
};

// One grey I420 frame of 64x48 as a camera pipeline hands it over.
GstSample *greyFrame() {
    GstCaps *caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, 64, "height",
                            G_TYPE_INT, 48, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 64 * 48 * 3 / 2, nullptr);
    gst_buffer_memset(buffer, 0, 0x80, 64 * 48 * 3 / 2);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    return sample;
}

QVariantMap recordOf(const QString &id, const QString &kind) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}};
}

} // namespace

class TestCaptureView : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString video_; // 2 s at 320x180

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        video_ = makeVideo(dir_, QStringLiteral("clip.mp4"), 320, 180, 30);
        QVERIFY(!video_.isEmpty());
    }

    // Both calls complete, the second after the first's load; the value carries the file's facts.
    void initializesOnAGoodFile() {
        CaptureVideoPlayer player(video_);
        QSignalSpy changed(&player, &VideoPlayerController::valueChanged);
        auto first = player.initialize();
        awaitTask(player.initialize());
        awaitTask(std::move(first));
        QVERIFY(player.initialized());
        QCOMPARE(player.errorString(), QString());
        QVERIFY2(qAbs(player.duration() - 2000) <= 70, qPrintable(QString::number(player.duration())));
        QCOMPARE(player.position(), qint64(0));
        QVERIFY(!player.playing());
        QVERIFY(qFuzzyCompare(player.aspectRatio(), 16.0 / 9.0));
        QVERIFY(changed.count() > 0);
        awaitTask(player.dispose());
    }

    void failsOnAFileThatIsNoVideo_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::newRow("zero bytes") << QByteArray() << true;
        QTest::newRow("garbage") << QByteArray(4096, '\x5a') << true;
        QTest::newRow("missing") << QByteArray() << false;
    }
    // initialize completes with an error description and the operations refuse to run.
    void failsOnAFileThatIsNoVideo() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        const QString path = dir_.filePath(QStringLiteral("broken.mp4"));
        QFile::remove(path);
        if (exists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        CaptureVideoPlayer player(path);
        awaitTask(player.initialize());
        QVERIFY(!player.initialized());
        QVERIFY(!player.errorString().isEmpty());
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(player.play()));
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(player.seekTo(0)));
        awaitTask(player.dispose());
    }

    // A seek moves the position, play and pause change the playing flag, and at the end play starts over.
    void seeksPlaysAndPauses() {
        CaptureVideoPlayer player(video_);
        awaitTask(player.initialize());
        QVERIFY(player.initialized());
        awaitTask(player.seekTo(1000));
        QVERIFY(eventually([&] { return qAbs(player.position() - 1000) <= 70; }));
        awaitTask(player.play());
        QVERIFY(player.playing());
        QVERIFY(eventually([&] { return player.position() > 1100; }));
        awaitTask(player.pause());
        QVERIFY(!player.playing());
        const qint64 pausedAt = player.position();
        QTest::qWait(200);
        QCOMPARE(player.position(), pausedAt);
        // Past the end it clamps to the end; play from there restarts.
        awaitTask(player.seekTo(player.duration() + 5000));
        QVERIFY(eventually([&] { return player.position() >= player.duration() - 70; }));
        awaitTask(player.play());
        QVERIFY(eventually([&] { return player.playing() && player.position() < 1500; }));
        QVERIFY(eventually([&] { return !player.playing(); })); // played to the end
        awaitTask(player.play());
        QVERIFY(player.playing());
        QVERIFY(player.position() < 1500);
        awaitTask(player.dispose());
    }

    // The decoded frames reach the view's sink until the view releases it; a sink that is not the one in
    // use is left alone, and the player plays on without one.
    void framesReachTheSink() {
        CaptureVideoPlayer player(video_);
        auto sink = std::make_unique<QVideoSink>();
        player.setVideoSink(sink.get());
        awaitTask(player.initialize());
        awaitTask(player.play());
        QVERIFY(eventually([&] { return sink->videoFrame().isValid(); }));
        QCOMPARE(sink->videoFrame().size(), QSize(320, 180));
        QVideoSink other;
        player.releaseVideoSink(&other);
        QSignalSpy frames(sink.get(), &QVideoSink::videoFrameChanged);
        QVERIFY(frames.wait(5000));
        player.releaseVideoSink(sink.get());
        sink.reset();
        const qint64 before = player.position();
        QVERIFY(eventually([&] { return player.position() > before + 200; }));
        awaitTask(player.dispose());
    }

    // Twice is fine; afterwards the operations fail; a load in progress completes.
    void disposesTwice() {
        CaptureVideoPlayer player(video_);
        awaitTask(player.initialize());
        awaitTask(player.play());
        awaitTask(player.dispose());
        QVERIFY(!player.playing());
        awaitTask(player.dispose());
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(player.play()));
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(player.pause()));

        CaptureVideoPlayer loading(video_);
        auto init = loading.initialize();
        awaitTask(loading.dispose());
        awaitTask(std::move(init));
        QVERIFY(!loading.initialized());
        awaitTask(loading.dispose());
    }

    // A quick drag across sends its first position, then only the last one reached during that seek.
    void dragSendsFirstThenLatest() {
        ManualPlayer player(60'000);
        VideoSeekQueue queue;
        queue.setController(&player);
        for (double x : {1000.4, 5000.0, 20'000.0, 45'000.6})
            queue.moveSlider(x);
        QCOMPARE(player.seeks, (QList<qint64>{1000}));
        QCOMPARE(queue.sliderValue(), 45'001.0); // shows where the user is, not the player
        player.finishSeek();
        QVERIFY(eventually([&] { return player.seeks.size() == 2; }));
        QCOMPARE(player.seeks.last(), qint64(45'001));
        queue.moveSlider(70'000); // clamped to the duration
        player.finishSeek();
        QVERIFY(eventually([&] { return player.seeks.size() == 3; }));
        QCOMPARE(player.seeks.last(), qint64(60'000));
        QVERIFY(queue.seekInFlight());
        player.finishSeek();
        QVERIFY(eventually([&] { return !queue.seekInFlight(); }));
        QVERIFY(!queue.dragPosition());
        QCOMPARE(queue.sliderValue(), 60'000.0); // follows the player again
        QCOMPARE(player.seeks.size(), 3);
    }

    // Zero duration: the slider is disabled with maximum 1 and a move does nothing. One millisecond works.
    void zeroDurationDisablesTheSlider() {
        ManualPlayer empty(0);
        VideoSeekQueue queue;
        queue.setController(&empty);
        QVERIFY(!queue.sliderEnabled());
        QCOMPARE(queue.sliderMaximum(), 1.0);
        queue.moveSlider(0.7);
        QVERIFY(empty.seeks.isEmpty());
        QVERIFY(!queue.dragPosition());

        ManualPlayer shortest(1);
        queue.setController(&shortest);
        QVERIFY(queue.sliderEnabled());
        QCOMPARE(queue.sliderMaximum(), 1.0);
        queue.moveSlider(0.7);
        QCOMPARE(shortest.seeks, (QList<qint64>{1}));
        shortest.finishSeek();
    }

    // A failed seek leaves the message up until the controller changes; the new one starts afresh.
    void failedSeekShowsTheMessageUntilTheControllerChanges() {
        ManualPlayer first(10'000);
        ManualPlayer second(10'000);
        VideoSeekQueue queue;
        queue.setController(&first);
        queue.moveSlider(3000);
        queue.moveSlider(4000);
        first.finishSeek(true);
        QVERIFY(eventually([&] { return queue.failed(); }));
        QVERIFY(queue.playbackFailed());
        QVERIFY(eventually([&] { return !queue.seekInFlight(); }));
        QCOMPARE(first.seeks, (QList<qint64>{3000})); // the loop stopped; 4000 is never sent
        queue.setController(&first);                  // the same controller again changes nothing
        QVERIFY(queue.failed());
        queue.setController(&second);
        QVERIFY(!queue.failed());
        QVERIFY(!queue.seekInFlight());
    }

    // A failed play shows the message; one that fails after the controller changed is ignored.
    void failedPlayShowsTheMessage() {
        ManualPlayer first(10'000);
        ManualPlayer second(10'000);
        VideoSeekQueue queue;
        queue.setController(&first);
        queue.togglePlayback();
        queue.setController(&second);
        queue.togglePlayback();
        first.finishSeek(true);
        QTest::qWait(50);
        QVERIFY(!queue.failed());
        second.finishSeek(true);
        QVERIFY(eventually([&] { return queue.failed(); }));
    }

    // The old loop stops at its next step and neither clears nor sends anything for the new controller.
    void controllerChangeMidSeekLeavesTheNewStateAlone() {
        ManualPlayer first(10'000);
        ManualPlayer second(10'000);
        VideoSeekQueue queue;
        queue.setController(&first);
        queue.moveSlider(1000);
        queue.moveSlider(2000);
        queue.setController(&second);
        queue.moveSlider(7000);
        queue.moveSlider(8000);
        QCOMPARE(second.seeks, (QList<qint64>{7000}));
        first.finishSeek(true); // a failure of the previous controller is ignored
        QTest::qWait(50);
        QCOMPARE(first.seeks, (QList<qint64>{1000}));
        QVERIFY(!queue.failed());
        QVERIFY(queue.seekInFlight());
        QCOMPARE(*queue.dragPosition(), qint64(8000));
        QCOMPARE(*queue.pendingSeek(), qint64(8000));
        second.finishSeek();
        QVERIFY(eventually([&] { return second.seeks.size() == 2; }));
        QCOMPARE(second.seeks.last(), qint64(8000));
        second.finishSeek();
        QVERIFY(eventually([&] { return !queue.seekInFlight(); }));
    }

    // Fitted inside the area and centred, flipped when mirrored; a file that does not decode shows the
    // message instead.
    void showsAPhoto_data() {
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("as taken") << false;
        QTest::newRow("mirrored") << true;
    }
    void showsAPhoto() {
        QFETCH(bool, mirrored);
        const QString path = dir_.filePath(QStringLiteral("photo.jpg"));
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(path, "JPG"));
        CaptureViewFixture f(recordOf(QStringLiteral("p1"), QStringLiteral("photo")), path);
        QVERIFY(f.view);
        f.state.captureMirrored = mirrored;
        f.state.publish();
        QQuickItem *photo = f.find(QStringLiteral("capturePhoto"));
        QVERIFY(eventually([&] { return photo->isVisible(); }));
        QCOMPARE(photo->property("paintedWidth").toReal(), 320.0);
        QCOMPARE(photo->property("paintedHeight").toReal(), 160.0);
        QCOMPARE(photo->property("mirror").toBool(), mirrored);
        QCOMPARE(f.message(), QString());
        QCOMPARE(f.model.openRequests, 0);

        const QString garbage = dir_.filePath(QStringLiteral("garbage.jpg"));
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, '\x33'));
        file.close();
        CaptureViewFixture broken(recordOf(QStringLiteral("p2"), QStringLiteral("photo")), garbage);
        QVERIFY(eventually([&] { return broken.message() == QStringLiteral("The file is unavailable"); }));
        QVERIFY(!broken.find(QStringLiteral("capturePhoto"))->isVisible());
    }

    // Failed, finalizing (asking the page for the player after the frame, again on every rebuild) and
    // ready, by the ids the page reports and the player's own state.
    void showsAVideoByItsState() {
        CaptureViewFixture f(recordOf(QStringLiteral("v1"), QStringLiteral("video")), video_);
        QVERIFY(f.view);
        QCOMPARE(f.message(), QStringLiteral("Finalizing…"));
        QVERIFY(f.find(QStringLiteral("captureMessage"))->property("showSpinner").toBool());
        QCOMPARE(f.model.openRequests, 0); // not during the build itself
        QVERIFY(eventually([&] { return f.model.openRequests == 1; }));

        CaptureVideoPlayer player(video_);
        f.state.videoPlayer = &player;
        f.state.openedVideoId = QStringLiteral("v1");
        f.state.publish(); // opened, but not loaded yet
        QVERIFY(eventually([&] { return f.model.openRequests == 2; }));
        QCOMPARE(f.message(), QStringLiteral("Finalizing…"));
        awaitTask(player.initialize());
        QVERIFY(eventually([&] { return f.message().isEmpty(); }));
        QQuickItem *output = f.find(QStringLiteral("videoOutput"));
        QVERIFY(output && output->isVisible());
        // The picture comes through the VideoOutput's sink.
        auto *sink = output->property("videoSink").value<QVideoSink *>();
        QVERIFY(sink);
        qml_items::click(f.root.window, f.find(QStringLiteral("playPauseButton")));
        QVERIFY(eventually([&] { return player.playing(); }));
        QVERIFY(eventually([&] { return sink->videoFrame().isValid(); }));
        QCOMPARE(f.find(QStringLiteral("playPauseButton"))
                     ->property("contentItem")
                     .value<QQuickItem *>()
                     ->property("code")
                     .toInt(),
                 0xE47C);

        f.state.openedVideoId = QStringLiteral("v0"); // the player holds another record
        f.state.publish();
        QVERIFY(eventually([&] { return f.message() == QStringLiteral("Finalizing…"); }));
        f.state.failedVideoId = QStringLiteral("v1");
        f.state.publish();
        QVERIFY(eventually([&] { return f.message() == QStringLiteral("The file is unavailable"); }));
        const int requests = f.model.openRequests;
        QTest::qWait(50);
        QCOMPARE(f.model.openRequests, requests);
        awaitTask(player.dispose());
    }

    // A video that is opened and not played yet shows its first picture, not black, and stays at its start.
    void showsTheFirstFrameBeforePlay() {
        CaptureViewFixture f(recordOf(QStringLiteral("v1"), QStringLiteral("video")), video_);
        CaptureVideoPlayer player(video_);
        awaitTask(player.initialize());
        f.showPlayer(player);
        QQuickItem *output = nullptr;
        QVERIFY(eventually([&] { return (output = f.find(QStringLiteral("videoOutput"))) != nullptr; }));
        auto *sink = output->property("videoSink").value<QVideoSink *>();
        QVERIFY(sink);
        QVERIFY(eventually([&] { return sink->videoFrame().isValid(); }));
        QCOMPARE(sink->videoFrame().startTime(), qint64(0));
        const QImage picture = sink->videoFrame().toImage();
        QCOMPARE(picture.size(), QSize(320, 180));
        int brightest = 0;
        for (int y = 0; y < picture.height(); y += 10)
            for (int x = 0; x < picture.width(); x += 10)
                brightest = std::max(brightest, qGray(picture.pixel(x, y)));
        QVERIFY2(brightest > 128, qPrintable(QString::number(brightest)));
        QVERIFY(!player.playing());
        QCOMPARE(player.position(), qint64(0));
        awaitTask(player.dispose());
    }

    // Hidden controls fade out over 500 ms and let a tap through to what lies beneath.
    void hiddenControlBarPassesTaps() {
        CaptureViewFixture f(recordOf(QStringLiteral("v1"), QStringLiteral("video")), video_);
        CaptureVideoPlayer player(video_);
        awaitTask(player.initialize());
        f.showPlayer(player);
        QQmlComponent component(f.root.engine.get());
        component.setData("import QtQuick\nMouseArea { property int taps: 0; onClicked: taps++ }", QUrl());
        auto *beneath = qobject_cast<QQuickItem *>(component.create());
        QVERIFY(beneath);
        beneath->setParentItem(f.root.window->contentItem());
        beneath->setParent(f.root.window->contentItem());
        beneath->setSize({320, 320});
        beneath->setZ(50);
        QQuickItem *bar = nullptr;
        QVERIFY(eventually([&] { return (bar = f.find(QStringLiteral("videoControlBar"))) != nullptr; }));
        QCOMPARE(bar->height(), 48.0);
        QCOMPARE(bar->y() + bar->height(), 320.0);
        const QPoint onBar = bar->mapToScene({bar->width() / 2, 24}).toPoint();
        QTest::mouseClick(f.root.window, Qt::LeftButton, {}, onBar);
        QCOMPARE(beneath->property("taps").toInt(), 0); // the slider took it

        f.state.fullscreen = true;
        f.state.controlsVisible = false;
        f.state.publish();
        QVERIFY(bar->opacity() > 0.5); // fading, not gone at once
        QTest::mouseClick(f.root.window, Qt::LeftButton, {}, onBar);
        QCOMPARE(beneath->property("taps").toInt(), 1);
        QVERIFY(eventually([&] { return bar->opacity() == 0.0; }));
        delete beneath;
        awaitTask(player.dispose());
    }

    // Frames pushed from a streaming thread reach the preview's VideoOutput offscreen; the VideoOutput
    // can go while they flow, and the renderer goes on counting them.
    void previewFramesReachAVideoOutput() {
        media::ensureInitialized(); // in the app the engine is up before any frame flows
        QmlRoot root;
        QQmlComponent component(root.engine.get());
        component.setData("import QtQuick\nimport QtMultimedia\nVideoOutput { width: 320; height: 240 }",
                          QUrl());
        auto *output = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(output, qPrintable(component.errorString()));
        output->setParentItem(root.window->contentItem());
        auto track = std::make_shared<VideoTrack>(QStringLiteral("pushed"));
        VideoRenderer renderer;
        renderer.setSource(track);
        renderer.setVideoSink(output->property("videoSink").value<QVideoSink *>());
        // Stopped and joined also when a check below fails and returns early.
        std::jthread camera([&](std::stop_token stop) {
            GstSample *sample = greyFrame();
            while (!stop.stop_requested()) {
                track->pushFrame(sample);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            gst_sample_unref(sample);
        });
        const auto shown = [&] { return output->property("sourceRect").toRectF().size() == QSizeF(64, 48); };
        QVERIFY(eventually(shown));
        delete output;
        const quint64 before = renderer.framesRendered();
        QVERIFY(eventually([&] { return renderer.framesRendered() > before + 20; }));
        QVERIFY(!renderer.videoSink());
        camera.request_stop();
        camera.join();
        renderer.dispose();
    }
};

int main(int argc, char **argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestCaptureView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_view.moc"
