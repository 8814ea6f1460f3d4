// The capture view's media, under the X server of DISPLAY with Qt Quick's software renderer.
//
// 1. A 10 s 1920x1080 H.264 MP4 (I420, 30 fps, as the app records): from `new CaptureVideoPlayer` to its
//    initialize() completing with the file loaded. The first run of the process (the media backend and
//    the decoder plugins load then) is reported apart from the median of the later runs.
// 2. A 12 MP JPEG (4000x3000) shown in CaptureView.qml at 1280x720: from creating the view over a filled
//    LiveViewState to the first swapped frame after the photo is ready (decoded at the area's size).
//
// Run inside scripts/netns under Xvfb:
//     scripts/netns xvfb-run -a build/tools/bench/bench_capture_view [--runs N]
// Goals: the video initialised within 500 ms, the photo shown within 150 ms (medians).

#include "bench_media.h"
#include "records/media_fixtures.h"
#include "support/await_task.h"
#include "support/qml_root.h"
#include "ui/common/icons.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/live_view_state.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

void fail(const char *what) {
    bench::fail("bench_capture_view", what);
}

void benchVideo(const QString &dir, int runs) {
    const QString path = dir + QStringLiteral("/ten_seconds.mp4");
    const QString pipeline = QStringLiteral(
        "videotestsrc num-buffers=300 pattern=ball ! "
        "video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 ! "
        "x264enc speed-preset=veryfast key-int-max=60 ! h264parse ! mp4mux ! filesink location=\"%1\"");
    if (!media_fixtures::runPipeline(pipeline, path))
        fail("cannot make the video");
    QList<double> times;
    double first = 0;
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer t;
        t.start();
        auto player = std::make_unique<CaptureVideoPlayer>(path);
        awaitTask(player->initialize());
        const double ms = t.nsecsElapsed() / 1e6;
        if (!player->initialized() || player->duration() < 9900)
            fail("the video did not load");
        awaitTask(player->dispose());
        player.reset();
        QTest::qWait(50); // the released pipeline winds down between runs
        if (run == 0)
            first = ms;
        else
            times.append(ms);
    }
    std::printf("video 1080p 10 s, new player to initialized: first %.1f ms; later runs median %.1f ms, "
                "p90 %.1f ms (%d runs; goal < 500 ms)\n",
                first, bench::percentile(times, 0.5), bench::percentile(times, 0.9), runs);
}

// A photo-like picture with detail, so that the decoder has real work.
void writePhoto(const QString &path) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x / 16 + noise) & 0xff, (y / 12 + noise) & 0xff, ((x + y) / 28 + noise) & 0xff);
        }
    }
    if (!image.save(path, "JPG", 90))
        fail("cannot write the photo");
}

void benchPhoto(const QString &dir, int runs) {
    const QString path = dir + QStringLiteral("/twelve_mp.jpg");
    writePhoto(path);
    QmlRoot root(true, {1400, 900});
    if (!root.window)
        fail("no window");
    QList<double> times;
    for (int run = 0; run <= runs; ++run) {
        LiveViewState state;
        state.liveArea = LiveViewState::CaptureArea;
        state.captureRecord = {{QStringLiteral("id"), QStringLiteral("p%1").arg(run)},
                               {QStringLiteral("kind"), QStringLiteral("photo")}};
        state.captureFileUrl = QUrl::fromLocalFile(path);
        bool swapped = false;
        QElapsedTimer t;
        t.start();
        QQuickItem *view = root.create(QStringLiteral("live/CaptureView.qml"),
                                       {{QStringLiteral("state"), QVariant::fromValue<QObject *>(&state)}});
        if (!view)
            fail("cannot create the capture view");
        view->setSize({1280, 720});
        auto *photo = view->findChild<QQuickItem *>(QStringLiteral("capturePhoto"));
        if (!photo)
            fail("no photo item");
        if (!QTest::qWaitFor([&] { return photo->property("status").toInt() == 1; }, 10000))
            fail("the photo did not load");
        auto swap = QObject::connect(root.window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        root.window->update();
        if (!QTest::qWaitFor([&] { return swapped; }, 10000))
            fail("no frame");
        const double ms = t.nsecsElapsed() / 1e6;
        QObject::disconnect(swap);
        if (photo->property("paintedWidth").toReal() != 960)
            fail("the photo is not fitted into the area");
        delete view;
        if (run > 0) // the first run loads the QML component
            times.append(ms);
    }
    // The anchor: the same file decoded straight at the shown size.
    QList<double> anchor;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        QImageReader reader(path);
        reader.setScaledSize({960, 720});
        if (reader.read().isNull())
            fail("the anchor could not decode the photo");
        anchor.append(t.nsecsElapsed() / 1e6);
    }
    std::printf("photo 12 MP in a 1280x720 capture view, created to shown: median %.1f ms, p90 %.1f ms "
                "(%d runs; goal < 150 ms); anchor QImageReader at 960x720: median %.1f ms\n",
                bench::percentile(times, 0.5), bench::percentile(times, 0.9), runs,
                bench::percentile(anchor, 0.5));
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each measure."), QStringLiteral("n"),
                      QStringLiteral("15")});
    parser.process(app);
    if (!loadIconFonts())
        std::fprintf(stderr, "icon fonts missing\n");
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    benchVideo(dir.path(), runs);
    benchPhoto(dir.path(), runs);
    return 0;
}
