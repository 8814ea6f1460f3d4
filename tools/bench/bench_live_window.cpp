// The live picture as the window shows it. Two app processes, each a test node in its own network namespace
// joined by a veth pair and paired through the real flow; the capture device's synthetic 1280x720 30 fps
// camera draws each frame's CLOCK_MONOTONIC time into it (LUMIVEX_SYNTHETIC_CAMERA_TIME_CODE). The
// controller runs the app's real screens on this display, opens the remote webcam page by its tile as a
// person would, and reads the code back from its window after every swap (X server readback of the band
// under the preview's top edge), so each figure ends at the picture on the screen:
// - glass to glass: camera source -> window; median, 95th percentile, max;
// - frame handed to the sink -> the swap that shows it;
// - frames shown per second; how often a 4 ms beat on the main thread came more than 8 ms late, and the
//   latest;
// - the same per window of --window seconds, to show drift.
// Anchor of the same run: a bare VideoOutput in a window of this process fed by a GStreamer pipeline (the
// same camera code, x264 at zero latency, avdec_h264, the app's frame conversion), on the controller's cores.
//
// Run as root under a display:
//     scripts/netns xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/bench/bench_live_window
//     [--seconds 300] [--window 30] [--controller-cpus 0,1] [--capture-cpus 2,3] [--no-anchor] [--logs DIR]
// The anchor alone:  bench_live_window --anchor --seconds N   (prints one line)

#include "bench_media.h"
#include "node/window_frame_probe.h"
#include "support/device_node.h"
#include "support/netns_pair.h"
#include "webcam/media/camera_devices.h"
#include "webcam/media/frame_code.h"
#include "webcam/media/gst_util.h"
#include "webcam/media/video_renderer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVideoSink>
#include <cstdio>
#include <sched.h>
#include <unistd.h>

namespace {

// In the anchor the frame stamps, the hand-off times and the bounds of the measured interval all
// come from this one clock, so they can be subtracted from one another.
qint64 nowUs() {
    return media::monotonicMicros();
}

// Gathers timing reports: samples are pooled, counts and seconds summed, and the longest delay
// kept. main fills one for each drift window and one for the whole run, and the anchor fills its
// own, so every printed line is calculated in the same way.
struct Figures {
    QList<double> glassToGlassMs;
    QList<double> swapDelayMs;
    qint64 frames = 0;
    qint64 unreadable = 0;
    qint64 stalls = 0;
    double longestLateMs = 0;
    double seconds = 0;
    // Holds the value of the latest report only; it is not combined over several.
    bool windowAvailable = false;

    // Takes microseconds and keeps milliseconds, so an age of 42500 becomes 42.5. A key that is
    // absent falls back to its default and adds nothing. The samples themselves are kept because a
    // median over the whole run can't be derived from the medians of its windows.
    void add(const Json &timing) {
        windowAvailable = timing.value("windowAvailable", false);
        for (const auto &age : timing.value("windowAgesUs", Json::array()))
            glassToGlassMs << age.get<qint64>() / 1000.0;
        for (const auto &delay : timing.value("swapDelaysUs", Json::array()))
            swapDelayMs << delay.get<qint64>() / 1000.0;
        frames += timing.value("windowFrames", 0LL);
        unreadable += timing.value("windowUnreadable", 0LL);
        stalls += timing.value("stallsOver8ms", 0LL);
        longestLateMs = std::max(longestLateMs, timing.value("longestLateUs", 0LL) / 1000.0);
        // The length comes from the report's own bounds, not from the time asked for, so a wait
        // that overran doesn't distort the frame rate. With since 1000000 and now 31000000 this
        // adds 30.
        seconds += (timing.value("now", 0LL) - timing.value("since", 0LL)) / 1e6;
    }
    // Each arg call fills the lowest marker still left, so the calls must stay in the order of the
    // numbers. The maximum is the percentile at 1.0. 900 frames in 30 seconds print as 30.0 fps,
    // and with no time covered the rate prints as 0.0 instead of dividing by zero.
    QString line() const {
        return QStringLiteral(
                   "g2g median %1 p95 %2 max %3 ms (n %4) | handed->swap median %5 p95 %6 ms | "
                   "%7 fps shown, %8 unreadable | main thread late > 8 ms: %9 times, at most %10 ms")
            .arg(bench::percentile(glassToGlassMs, 0.5), 0, 'f', 1)
            .arg(bench::percentile(glassToGlassMs, 0.95), 0, 'f', 1)
            .arg(bench::percentile(glassToGlassMs, 1.0), 0, 'f', 1)
            .arg(glassToGlassMs.size())
            .arg(bench::percentile(swapDelayMs, 0.5), 0, 'f', 1)
            .arg(bench::percentile(swapDelayMs, 0.95), 0, 'f', 1)
            .arg(seconds > 0 ? frames / seconds : 0.0, 0, 'f', 1)
            .arg(unreadable)
            .arg(stalls)
            .arg(longestLateMs, 0, 'f', 1);
    }
};

// ---- The anchor: a bare VideoOutput fed by a GStreamer pipeline ------------------------------------------

const char *anchorQml = R"(
import QtQuick
import QtMultimedia
Rectangle {
    width: 960; height: 640; color: "white"
    VideoOutput { objectName: "livePreview"; x: 246; y: 80; width: 468; height: 263 }
}
)";

// Stamps each frame with the time it leaves the source, as the synthetic camera does.
GstPadProbeReturn stamp(GstPad *, GstPadProbeInfo *probe, gpointer data) {
    // Read before the buffer is made writable and drawn on, so the cost of both counts towards the
    // measured delay.
    const qint64 now = nowUs();
    // This call takes over the reference and may return a different buffer, a copy, when the old
    // one is shared. The probe must therefore be given the returned pointer, or the pipeline would
    // go on with a buffer it no longer owns.
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(probe));
    GST_PAD_PROBE_INFO_DATA(probe) = buffer;
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, static_cast<GstVideoInfo *>(data), buffer, GST_MAP_WRITE)) {
        // Plane 0 of I420 is the luma, so the code is drawn in brightness. The cast keeps the low
        // 32 bits of the time, which wrap after 4294967296 us, about 71.6 minutes: a time of
        // 4294967300 is drawn as 4.
        frame_code::draw(static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame), quint32(now),
                         frame_code::maxBits);
        gst_video_frame_unmap(&frame);
    }
    // A frame that could not be mapped goes on as well, only without a fresh code.
    return GST_PAD_PROBE_OK;
}

// Builds the window first, then the pipeline, lets it run in, drops what was measured so far,
// measures for the given seconds and prints one line for anchorFigures to find. Returns 1 when the
// view, its sink or the pipeline can't be made.
int runAnchor(int seconds) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(anchorQml, QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item) {
        std::fprintf(stderr, "anchor view: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(960, 640);
    // This sets the visual parent only; root still owns the item and has to outlive its use in the
    // window.
    item->setParentItem(window.contentItem());
    window.show();
    // A missing item leaves the sink null too, so the one check below covers both cases.
    auto *output = item->findChild<QObject *>(QStringLiteral("livePreview"));
    auto *sink = output ? output->property("videoSink").value<QVideoSink *>() : nullptr;
    if (!sink) {
        std::fprintf(stderr, "anchor view has no video sink\n");
        return 1;
    }
    // Given the preview's object name, which must stay the same here, in the lookup above and in
    // anchorQml.
    WindowFrameTiming timing(&window, QStringLiteral("livePreview"));

    GError *error = nullptr;
    // The live source paces the frames at 30 per second. With sync=false the sink passes on a
    // decoded frame at once instead of waiting for its timestamp, and with drop=true it discards
    // old frames once two are queued, so a slow consumer loses frames rather than building up
    // delay. A key frame comes at least every 60 frames, which is 2 seconds.
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc name=source is-live=true pattern=ball ! "
        "video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast bitrate=2500 key-int-max=60 ! avdec_h264 ! "
        "appsink name=sink sync=false max-buffers=2 drop=true",
        &error);
    if (!pipeline) {
        std::fprintf(stderr, "anchor pipeline: %s\n", error ? error->message : "?");
        return 1;
    }
    // The probe sits before the encoder, so the measured time includes encoding and decoding, and
    // the code has to stay readable through lossy compression.
    GstRef<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline), "source"));
    GstRef<GstPad> pad(gst_element_get_static_pad(source.get(), "src"));
    // Describes the raw frames to the probe, so format and size must match the caps in the
    // pipeline text. It is on the heap because the probe owns it and frees it through the callback
    // given below.
    auto *info = new GstVideoInfo;
    gst_video_info_set_format(info, GST_VIDEO_FORMAT_I420, 1280, 720);
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &stamp, info,
                      [](gpointer data) { delete static_cast<GstVideoInfo *>(data); });

    // As the renderer does: a QVideoFrame made on the streaming thread, handed to the sink on the main one.
    GstRef<GstElement> appsink(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    // Lives on the main thread, so calls queued to it run there and not on the streaming thread.
    QObject context;
    // The callback and the queued calls use this through a raw pointer to the stack, which holds
    // because the pipeline is stopped before this function returns.
    struct Handoff {
        QObject *context;
        QVideoSink *sink;
        WindowFrameTiming *timing;
    } handoff{&context, sink, &timing};
    GstAppSinkCallbacks callbacks{};
    // Runs on a streaming thread of the pipeline, so it must not touch the sink or the timing
    // itself; it converts the sample and queues the rest to the main thread.
    callbacks.new_sample = [](GstAppSink *appSink, gpointer data) -> GstFlowReturn {
        auto *h = static_cast<Handoff *>(data);
        GstSample *sample = gst_app_sink_pull_sample(appSink);
        // Pulling gives null at the end of the stream or when the sink has been stopped; there is
        // no frame to pass on then.
        if (!sample)
            return GST_FLOW_OK;
        QVideoFrame frame = videoFrameFromSample(sample);
        gst_sample_unref(sample);
        QMetaObject::invokeMethod(
            h->context,
            [h, frame]() mutable {
                // Taken before the code is read, so the reading counts as part of the delay from
                // hand-off to swap. The frame is also reported to the timing before the sink gets
                // it, so its hand-off is known by the time it can be shown. A frame whose code
                // can't be read is still shown, but has no hand-off time.
                const qint64 now = nowUs();
                if (frame.map(QVideoFrame::ReadOnly)) {
                    if (const auto code = frame_code::read(frame.bits(0), frame.bytesPerLine(0),
                                                           frame.width(), frame_code::maxBits))
                        h->timing->handed(*code, now);
                    frame.unmap();
                }
                h->sink->setVideoFrame(frame);
            },
            Qt::QueuedConnection);
        return GST_FLOW_OK;
    };
    // Set before the pipeline starts, so that the first sample already finds its callback.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, &handoff, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // A real event loop, so that its waits are seen (processEvents with a time limit never blocks).
    auto wait = [](int ms) {
        // The loop also delivers the queued hand-offs; with a plain sleep here no frame would
        // reach the sink.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    wait(3000); // the encoder settles
    Json discard;
    // Takes out what was gathered while starting up, so that the next report covers the measured
    // interval alone.
    timing.report(discard);
    const qint64 since = nowUs();
    const double cpuBefore = bench::cpuSeconds(getpid());
    wait(seconds * 1000);
    // Figures::add derives the seconds from these two keys, so they are supplied along with the
    // report.
    Json line{{"since", since}, {"now", nowUs()}};
    timing.report(line);
    // CPU seconds per second of running, where 1.00 is one core fully used: 2.4 s of CPU over 30 s
    // gives 0.08. Source, encoder, decoder and window share this process, so the figure covers
    // them all.
    const double cpu = (bench::cpuSeconds(getpid()) - cpuBefore) / seconds;
    // Stops the streaming thread, after which no callback can reach the local objects; it has to
    // come before the pipeline is released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    Figures figures;
    figures.add(line);
    std::printf("ANCHOR %s | CPU %.2f s/s%s\n", qPrintable(figures.line()), cpu,
                figures.windowAvailable ? "" : " (no X readback)");
    return 0;
}

// Runs this same program again with --anchor, so the anchor's CPU time and main thread stay apart
// from this process. A failure comes back as a note in brackets and does not end the benchmark.
QString anchorFigures(const QString &cpus, int seconds) {
    QProcess process;
    QStringList arguments{QCoreApplication::applicationFilePath(), QStringLiteral("--anchor"),
                          QStringLiteral("--seconds"), QString::number(seconds)};
    // With CPUs "0,1" the command becomes taskset -c 0,1, this program, --anchor and so on.
    // Without CPUs the program's path is taken off the front of the list and started directly.
    if (!cpus.isEmpty())
        arguments = QStringList{QStringLiteral("-c"), cpus} + arguments;
    process.start(cpus.isEmpty() ? arguments.takeFirst() : QStringLiteral("taskset"), arguments);
    // The extra minute leaves room for starting up and settling: a 60 s anchor may take 120 s. A
    // program that could not be started ends up here too.
    if (!process.waitForFinished(seconds * 1000 + 60000) || process.exitCode() != 0)
        return QStringLiteral("(failed: %1)")
            .arg(QString::fromUtf8(process.readAllStandardError()).trimmed());
    // Other output is skipped; the 7 characters cut off are the "ANCHOR " marker printed by
    // runAnchor.
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("ANCHOR ")))
            return line.mid(7);
    return QStringLiteral("(no figures)");
}

// ---- The app: the remote webcam page on the controller's screens ------------------------------------------

class Bench {
public:
    // A child process inherits the CPU affinity of its parent, so this process pins itself before
    // it makes each node and goes back to an empty list at the end. Moving a node above its pinTo
    // call would put it on the wrong cores.
    Bench(const QString &dir, const QString &controllerCpus, const QString &captureCpus) {
        bench::pinTo(controllerCpus);
        controller_ = std::make_unique<DeviceNode>(
            DeviceNode::Options{net_.nsA(),
                                dir + QStringLiteral("/controller"),
                                QStringLiteral("Phone"),
                                {},
                                {},
                                {QStringLiteral("--screens"), QStringLiteral("--window-timing"),
                                 QStringLiteral("--frame-timing")}});
        bench::pinTo(captureCpus);
        capture_ = std::make_unique<DeviceNode>(DeviceNode::Options{
            net_.nsB(), dir + QStringLiteral("/capture"), QStringLiteral("Desk"), {}, QStringLiteral("1")});
        bench::pinTo(QString());
    }

    // The checks stop at the first failure, so pairing is tried only with the network up and both
    // nodes ready. An empty fingerprint counts as a failure because openPage needs it to name the
    // tile.
    bool start() {
        if (!net_.ok() || !controller_->waitReady() || !capture_->waitReady() ||
            !pairDevices(*controller_, *capture_, NetnsPair::ipB()))
            return false;
        fingerprint_ = capture_->fingerprint().toUtf8();
        return !fingerprint_.isEmpty();
    }

    // Taps the capture device's tile and waits for the live picture.
    bool openPage() {
        // The tile may not be there at first, so the press is repeated up to 60 times with half a
        // second between, about 30 s plus the commands' own time. If no press succeeds, the wait
        // for the preview below still decides the result.
        for (int attempt = 0; attempt < 60; ++attempt) {
            if (controller_->command("press deviceTile-" + fingerprint_, "press").value("pressed", false))
                break;
            QThread::msleep(500);
        }
        return controller_->command("await livePreview", "await", 60000).value("shown", false);
    }

    // Each report covers the time since the one before, so a caller must use a result for all its
    // totals and not ask twice.
    Json timing() { return controller_->command("timing", "timing"); }
    qint64 controllerPid() const { return controller_->pid(); }
    qint64 capturePid() const { return capture_->pid(); }

    // Sends both nodes a command about every 100 ms and drops the replies. The time is checked
    // only between rounds, so the wait can run over by one round.
    void idle(int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            controller_->command("session", "session");
            capture_->command("session", "session");
            QThread::msleep(100);
        }
    }

    void saveLogs(const QString &dir) const {
        saveNodeLogs(
            dir, QStringLiteral("-live"),
            {{QStringLiteral("controller"), controller_.get()}, {QStringLiteral("capture"), capture_.get()}});
    }

private:
    // Declared before the nodes, so the namespaces exist when the nodes are made and are taken
    // down only after both are gone.
    NetnsPair net_{QStringLiteral("lw")};
    std::unique_ptr<DeviceNode> controller_;
    std::unique_ptr<DeviceNode> capture_;
    // Empty until start() has succeeded, so openPage must come after it.
    QByteArray fingerprint_;
};

} // namespace

// With --anchor it measures in this process and returns before the checks for root and DISPLAY.
// Otherwise it starts and pairs the nodes, opens the page, measures window by window, then runs
// the anchor and prints the verdicts. It exits with 2 for an unsuitable environment and 1 when the
// nodes or the picture fail; a missed goal is only printed and still exits with 0.
int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Seconds of steady preview."),
                      QStringLiteral("n"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("window"), QStringLiteral("Seconds per drift window."),
                      QStringLiteral("n"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("controller-cpus"),
                      QStringLiteral("The controller's CPUs (empty: all)."), QStringLiteral("list"),
                      QStringLiteral("0,1")});
    parser.addOption({QStringLiteral("capture-cpus"),
                      QStringLiteral("The capture device's CPUs (empty: all)."), QStringLiteral("list"),
                      QStringLiteral("2,3")});
    parser.addOption(
        {QStringLiteral("logs"), QStringLiteral("A folder for both nodes' logs."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("no-anchor"), QStringLiteral("Skip the bare VideoOutput's figures.")});
    parser.addOption({QStringLiteral("anchor"), QStringLiteral("Run only the anchor, in this process.")});
    parser.process(app);
    // Text that is not a number converts to 0 and so becomes 1, which also keeps the bounds of the
    // clamp below in order.
    const int seconds = std::max(1, parser.value(QStringLiteral("seconds")).toInt());
    gst_init(nullptr, nullptr);
    if (parser.isSet(QStringLiteral("anchor")))
        return runAnchor(seconds);
    if (geteuid() != 0) {
        std::fprintf(stderr, "Run as root: the benchmark makes network namespaces\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "Run under a display (xvfb-run): the window is read back from the X server\n");
        return 2;
    }
    // A window is never longer than the run: --seconds 20 with the default window of 30 gives a
    // single window of 20.
    const int windowSeconds = std::clamp(parser.value(QStringLiteral("window")).toInt(), 1, seconds);
    const QString controllerCpus = parser.value(QStringLiteral("controller-cpus"));
    const QString captureCpus = parser.value(QStringLiteral("capture-cpus"));
    // Has to be set before Bench is constructed, because a child process gets its environment when
    // it starts.
    qputenv(syntheticTimeCodeVariable, "1"); // read by the capture node's synthetic camera

    std::printf("The live picture on the controller's window, 1280x720 at 30 fps (synthetic camera), %d s\n"
                "controller on CPUs [%s], capture device on CPUs [%s] of %ld\n",
                seconds, qPrintable(controllerCpus), qPrintable(captureCpus), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
    // Declared before the bench, so the nodes' folders are removed only after the nodes are gone.
    QTemporaryDir dir;
    Bench bench(dir.path(), controllerCpus, captureCpus);
    if (!bench.start()) {
        std::fprintf(stderr, "the two devices did not start or pair\n");
        return 1;
    }
    const bool opened = bench.openPage();
    if (!opened) {
        std::fprintf(stderr, "the remote webcam page showed no live picture\n");
        if (parser.isSet(QStringLiteral("logs")))
            bench.saveLogs(parser.value(QStringLiteral("logs")));
        return 1;
    }
    bench.idle(3000); // the encoder's rate control settles
    // The report is dropped on purpose: it ends the interval that holds the start and the
    // settling, so the first window begins clean.
    bench.timing();
    const double controllerBefore = bench::cpuSeconds(bench.controllerPid());
    const double captureBefore = bench::cpuSeconds(bench.capturePid());
    Figures all;
    QList<std::pair<int, Figures>> windows;
    // The last window takes what is left: 70 seconds in windows of 30 give 30, 30 and 10.
    for (int done = 0; done < seconds; done += windowSeconds) {
        const int length = std::min(windowSeconds, seconds - done);
        bench.idle(length * 1000);
        Figures window;
        // Asked for once and added to both totals, since a second call would report only the
        // moment since this one.
        const Json timing = bench.timing();
        window.add(timing);
        all.add(timing);
        windows << std::pair{done, window};
        std::printf("  %4d..%4d s: %s\n", done, done + length, qPrintable(window.line()));
        std::fflush(stdout);
    }
    // Divided by the time the reports covered, not by the seconds asked for, as the waits can run
    // over.
    const double controllerCpu = (bench::cpuSeconds(bench.controllerPid()) - controllerBefore) / all.seconds;
    const double captureCpu = (bench::cpuSeconds(bench.capturePid()) - captureBefore) / all.seconds;
    if (parser.isSet(QStringLiteral("logs")))
        bench.saveLogs(parser.value(QStringLiteral("logs")));
    std::printf("\nApp    %s | CPU controller %.2f, capture %.2f s/s%s\n", qPrintable(all.line()),
                controllerCpu, captureCpu, all.windowAvailable ? "" : " (no X readback)");
    // The anchor is limited to a minute, so a run of 300 s is compared with an anchor of 60 s.
    if (!parser.isSet(QStringLiteral("no-anchor")))
        std::printf("Anchor %s\n", qPrintable(anchorFigures(controllerCpus, std::min(seconds, 60))));

    // Drift compares the medians of the first and last windows, and only growth counts: 42 to 49
    // ms passes, 42 to 53 ms fails, and a fall passes. With a single window both values are the
    // same.
    const double first =
        windows.isEmpty() ? 0 : bench::percentile(windows.first().second.glassToGlassMs, 0.5);
    const double last = windows.isEmpty() ? 0 : bench::percentile(windows.last().second.glassToGlassMs, 0.5);
    // The frame rate goal allows half a frame per second: over exactly 30 s, 885 frames pass and
    // 884 do not.
    std::printf(
        "\nGoals: glass to glass median <= 50 ms %s, p95 <= 80 ms %s, 30 fps %s, no drift (first and last "
        "window's medians %.1f / %.1f ms) %s;\n       handed -> swapped median <= 16 ms %s, p95 <= 33 ms "
        "%s; no main-thread stall over 8 ms %s\n",
        bench::verdict(bench::percentile(all.glassToGlassMs, 0.5) <= 50),
        bench::verdict(bench::percentile(all.glassToGlassMs, 0.95) <= 80),
        bench::verdict(all.seconds > 0 && all.frames / all.seconds >= 29.5), first, last,
        bench::verdict(last - first <= 10), bench::verdict(bench::percentile(all.swapDelayMs, 0.5) <= 16),
        bench::verdict(bench::percentile(all.swapDelayMs, 0.95) <= 33), bench::verdict(all.stalls == 0));
    return 0;
}
