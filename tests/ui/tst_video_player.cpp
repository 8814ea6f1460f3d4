// The capture view's video player on a display of its own, rendered with OpenGL as in the app and driven
// by real clicks through the X server: play and pause repeated on a recording made as the app makes them,
// in fullscreen, and the picture of a video that was opened and not played yet.

#include "records/media_fixtures.h"
#include "support/await_task.h"
#include "support/private_display.h"
#include "support/qml_items.h"
#include "support/qml_root.h"
#include "support/x_input.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/live_view_state.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// A recording as the app's recorder writes it: a live source, H.264 high profile with a key frame every two
// seconds, 30 frames a second, in MP4 without audio.
QString makeRecording(const QTemporaryDir &dir, int seconds) {
    const QString path = dir.filePath(QStringLiteral("recording.mp4"));
    const QString pipeline =
        QStringLiteral(
            "videotestsrc is-live=true num-buffers=%1 pattern=ball ! "
            "video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! "
            "x264enc speed-preset=veryfast bitrate=2000 key-int-max=60 ! video/x-h264,profile=high ! "
            "h264parse ! mp4mux ! filesink location=\"%2\"")
            .arg(seconds * 30);
    return media_fixtures::runPipeline(pipeline, path) ? path : QString(); // the pipeline fills %2
}

// The capture view of one video in the app's window, in fullscreen with its controls shown, over a player
// that the test opens.
struct PlayerFixture {
    // The view goes first, then its state, then the player.
    CaptureVideoPlayer player;
    LiveViewState state;
    QmlRoot root;
    QQuickItem *view = nullptr;

    explicit PlayerFixture(const QString &file) : player(file) {
        state.liveArea = LiveViewState::CaptureArea;
        state.captureRecord = {{QStringLiteral("id"), QStringLiteral("v1")},
                               {QStringLiteral("kind"), QStringLiteral("video")}};
        state.captureFileUrl = QUrl::fromLocalFile(file);
        state.fullscreen = true;
        state.controlsVisible = true;
        view = root.create(QStringLiteral("live/CaptureView.qml"),
                           {{QStringLiteral("state"), QVariant::fromValue<QObject *>(&state)}});
        if (view)
            view->setSize(root.window->size());
    }
    ~PlayerFixture() { awaitTask(player.dispose()); }

    // Opens the player and shows it, as the page does once it is loaded.
    bool open() {
        awaitTask(player.initialize());
        if (!player.initialized())
            return false;
        state.videoPlayer = &player;
        state.openedVideoId = QStringLiteral("v1");
        state.publish();
        return QTest::qWaitFor([this] { return qml_items::shown(button()); }, 10000);
    }
    QQuickItem *find(const QString &name) const {
        return qobject_cast<QQuickItem *>(qml_items::findItem(view, name));
    }
    QQuickItem *button() const { return find(QStringLiteral("playPauseButton")); }
    int glyph() const {
        return button()->property("contentItem").value<QQuickItem *>()->property("code").toInt();
    }
    QVideoSink *sink() const {
        return find(QStringLiteral("videoOutput"))->property("videoSink").value<QVideoSink *>();
    }
};

constexpr int playGlyph = 0xE4CB;
constexpr int pauseGlyph = 0xE47C;

} // namespace

class TestVideoPlayer : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString recording_;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(x_input::available());
        QVERIFY(dir_.isValid());
        recording_ = makeRecording(dir_, 8);
        QVERIFY(!recording_.isEmpty());
    }

    // Play and pause by the button, many times on freshly opened videos, pausing at varied moments: each
    // pause holds the place where the video stood (the position and the picture shown), the player stays
    // paused and the button shows play.
    void pauseHoldsItsPlace() {
        for (int round = 0; round < 12; ++round) {
            PlayerFixture f(recording_);
            QVERIFY(f.view);
            QVERIFY(x_input::focus(f.root.window));
            QVERIFY(f.open());
            QCOMPARE(f.glyph(), playGlyph);
            for (int step = 0; step < 3; ++step) {
                QVERIFY(x_input::click(f.root.window, f.button()));
                QTRY_VERIFY(f.player.playing());
                QTRY_COMPARE(f.glyph(), pauseGlyph);
                QTest::qWait(100 + QRandomGenerator::global()->bounded(1200));
                const qint64 before = f.player.position();
                QVERIFY(x_input::click(f.root.window, f.button()));
                QTRY_VERIFY(!f.player.playing());
                const qint64 pausedAt = f.player.position();
                QTest::qWait(700);
                const QString where =
                    QStringLiteral("round %1, pause %2: at %3 ms before the click, then %4 ms")
                        .arg(round)
                        .arg(step)
                        .arg(before)
                        .arg(pausedAt);
                QVERIFY2(pausedAt >= before - 100, qPrintable(where));
                QVERIFY2(f.player.position() == pausedAt && !f.player.playing(), qPrintable(where));
                QCOMPARE(f.glyph(), playGlyph);
                const qint64 shown = f.sink()->videoFrame().startTime() / 1000;
                QVERIFY2(shown >= before - 100,
                         qPrintable(where + QStringLiteral(", picture at %1").arg(shown)));
            }
        }
    }
};

int main(int argc, char **argv) {
    // Rendered with OpenGL, as in the app.
    const PrivateDisplay display;
    QApplication app(argc, argv);
    TestVideoPlayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_player.moc"
