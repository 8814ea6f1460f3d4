// The capture view's video player: loading real H.264 files and files that are not videos, seeking,
// playing and pausing, frames reaching the view's sink, and disposal. The video player view's seek queue
// over a stand-in player whose seeks the test completes by hand.

#include "records/media_fixtures.h"
#include "support/await_task.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/video_seek_queue.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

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
    QCoro::Task<> play() override { co_return; }
    QCoro::Task<> pause() override { co_return; }

    // Completes the oldest seek that waits, with a failure when asked.
    void finishSeek(bool fail = false) {
        QVERIFY(!pending_.isEmpty());
        Completer<> done = pending_.takeFirst();
        if (fail)
            done.completeError(std::make_exception_ptr(VideoPlayerError(QStringLiteral("seek failed"))));
        else
            done.complete();
    }
    int waiting() const { return int(pending_.size()); }

    QList<qint64> seeks;

private:
    qint64 duration_;
    qint64 position_ = 0;
    QList<Completer<>> pending_;
};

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
};

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    TestCaptureView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_view.moc"
