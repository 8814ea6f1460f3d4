// Preview latency between two peer connections on this machine: a raw 1280x720 30 fps frame handed to
// the sender (and so to its encoder) to the decoded frame delivered to the QVideoSink by the app's
// render path, on one clock. Frames are identified by a 16-bit code drawn into their luma plane.
// Prints median and 95th percentile per codec, the delivered frame rate and the CPU time per second of
// video (both peers and the test source, all in this process).
//
// Run as root (it moves itself into a private network namespace with a veth pair carrying 127.0.0.2,
// as libnice gathers no candidates on loopback):  bench_preview_latency [--seconds N] [--codec vp8|h264]
// [--latency MS].  For the 2-core figure: taskset -c 0,1 bench_preview_latency

#include "bench_media.h"
#include "core/task_util.h"
#include "webcam/media/frame_code.h"
#include "webcam/media/gst_util.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/media/video_renderer.h"

#include <gst/app/gstappsink.h>
#include <qcoro/qcorotimer.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QTimer>
#include <QVideoSink>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int width = 1280;
constexpr int height = 720;
// Must match the 0xffff mask in onSample. Codes repeat after 65,536 frames, about 36 minutes at 30
// fps.
constexpr int codeBits = 16;

qint64 nowUs() {
    return media::monotonicMicros();
}

// Running total of user and system time for all threads of this process, so only the difference
// between two calls means anything.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// True only when the command ends within 10 s with exit code 0. A program that cannot be started
// also gives false, through waitForFinished.
bool run(const QStringList &command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Replaces the process with "unshare -n -- <same command line>", so main starts again from the top
// inside the new namespace. The environment variable marks that second pass, which returns at
// once. It has to come before anything worth keeping is set up, as execvp discards it.
void enterPrivateNetwork(int argc, char **argv) {
    if (qEnvironmentVariableIsSet("LUMIVEX_BENCH_ISOLATED"))
        return;
    if (geteuid() != 0) {
        std::fprintf(stderr, "Run as root: the benchmark needs a private network namespace\n");
        std::exit(2);
    }
    // Set before execvp so that the new process inherits it; without it each pass would start
    // another one.
    qputenv("LUMIVEX_BENCH_ISOLATED", "1");
    // The "--" ends unshare's own options, so that --seconds and the like reach the benchmark.
    std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("-n"),
                             const_cast<char *>("--")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    std::exit(2);
}

// A live 1280x720 30 fps test pattern whose frames carry their number, drawn as black and white blocks.
class CodedSource {
public:
    std::shared_ptr<VideoTrack> track = std::make_shared<VideoTrack>(QStringLiteral("coded source"));
    // Guards sentAt, which the pipeline's streaming thread fills and the sink's frame handler in
    // measure empties.
    std::mutex mutex;
    // Send time in microseconds by frame code. Entries of frames that never get matched stay until
    // their code comes round again and insert overwrites them.
    QHash<int, qint64> sentAt;
    // Counts frames without wrapping; only the code drawn from it is cut to 16 bits. Atomic
    // because measure reads it while the streaming thread increments it.
    std::atomic<int> next{0};
    GstElement *pipeline = nullptr;

    void start() {
        // is-live paces the source at 30 fps, so the appsink need not sync to the clock. With
        // drop=true a slow consumer loses old frames instead of holding up the source.
        pipeline =
            gst_parse_launch(QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! "
                                            "video/x-raw,format=I420,width=%1,height=%2,framerate=30/1 ! "
                                            "appsink name=out sync=false max-buffers=2 drop=true")
                                 .arg(width)
                                 .arg(height)
                                 .toUtf8()
                                 .constData(),
                             nullptr);
        GstRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
        GstAppSinkCallbacks callbacks{};
        // A lambda without captures converts to the C callback type, so the object travels as user
        // data. It must therefore stay at its address until stop() has run.
        callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
            static_cast<CodedSource *>(data)->onSample(appsink);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }

    void stop() {
        // Going to NULL ends the streaming thread, so no onSample is running when the pipeline is
        // released.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    void onSample(GstAppSink *appsink) {
        SampleRef sample(gst_app_sink_pull_sample(appsink));
        if (!sample)
            return;
        // The pulled buffer may be shared and is not ours to write to, so the code is drawn into a
        // deep copy.
        GstBuffer *buffer = gst_buffer_copy_deep(gst_sample_get_buffer(sample.get()));
        GstMapInfo map;
        const int code = next++ & 0xffff;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            // In I420 the luma plane comes first, and rows of 1280 bytes need no padding, so the
            // width serves as the stride too.
            frame_code::draw(map.data, width, width, quint32(code), codeBits);
            gst_buffer_unmap(buffer, &map);
        }
        GstSample *coded = gst_sample_new(buffer, gst_sample_get_caps(sample.get()), nullptr, nullptr);
        gst_buffer_unref(buffer);
        {
            // The time is noted after drawing, which keeps that cost out of the latency, and
            // before the push, so the entry exists when the frame arrives. The lock ends before
            // pushFrame so that the frame handler never waits for the encoder.
            std::lock_guard lock(mutex);
            sentAt.insert(code, nowUs());
        }
        track->pushFrame(coded); // the sender hands it to its encoder's queue right here
        gst_sample_unref(coded);
    }
};

// Returns -1 when the frame cannot be mapped or holds no readable code. The copy is needed because
// map() is not const; it shares the pixel data.
int readCode(const QVideoFrame &source) {
    QVideoFrame frame = source;
    if (!frame.map(QVideoFrame::ReadOnly))
        return -1;
    const std::optional<quint32> code =
        frame_code::read(frame.bits(0), frame.bytesPerLine(0), frame.width(), codeBits);
    frame.unmap();
    return code ? int(*code) : -1;
}

struct Figures {
    QList<double> latenciesMs;
    int rendered = 0;
    int sent = 0;
    double seconds = 0;
    double cpu = 0;
};

// Here controller is the receiving peer and makes the offer, while capture sends the coded track
// and answers. Both live in this coroutine, which connects them, lets them warm up, and then takes
// figures over the measured window only.
QCoro::Task<Figures> measure(WebcamPreviewCodec codec, int seconds, int latencyMs) {
    CodedSource source;
    QVariantMap configuration{{QStringLiteral("iceServers"), QVariantList()},
                              {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")},
                              {QStringLiteral("receiveLatencyMs"), latencyMs}};
    auto capture = PeerConnection::create(configuration);
    auto controller = PeerConnection::create(configuration);
    VideoRenderer renderer;
    QVideoSink sink;
    renderer.setVideoSink(&sink);
    Figures figures;
    bool measuring = false;
    QObject::connect(controller.get(), &PeerConnection::track, &renderer,
                     [&renderer](const std::shared_ptr<VideoTrack> &track) { renderer.setSource(track); });
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&](const QVideoFrame &frame) {
        // Taken before readCode so that mapping and reading the frame do not count as latency.
        const qint64 arrived = nowUs();
        const int code = readCode(frame);
        if (!measuring || code < 0)
            return;
        qint64 sentAt = -1;
        {
            std::lock_guard lock(source.mutex);
            // take() removes the entry and gives 0 for an unknown code. A frame shown twice thus
            // counts as rendered twice but adds one latency. Sent at 5,000,000 and arrived at
            // 5,042,500 gives 42.5 ms.
            sentAt = source.sentAt.take(code);
        }
        ++figures.rendered;
        if (sentAt > 0)
            figures.latenciesMs << (arrived - sentAt) / 1000.0;
    });
    // Each flag says that the peer has its remote description and can take candidates directly.
    // Until then the handlers below queue them.
    bool captureReady = false;
    bool controllerReady = false;
    QList<IceCandidate> toCapture;
    QList<IceCandidate> toController;
    const Logger log(QStringLiteral("Bench"));
    QObject::connect(capture.get(), &PeerConnection::iceCandidate, [&](const IceCandidate &c) {
        if (controllerReady)
            detachTask(controller->addCandidate(c), log, QStringLiteral("candidate"));
        else
            toController << c;
    });
    QObject::connect(controller.get(), &PeerConnection::iceCandidate, [&](const IceCandidate &c) {
        if (captureReady)
            detachTask(capture->addCandidate(c), log, QStringLiteral("candidate"));
        else
            toCapture << c;
    });

    auto transceiver = controller->addTransceiver(TransceiverDirection::recvonly);
    // Set before createOffer, so that the offer already carries the codec choice. The height goes
    // before the width in this call.
    transceiver->setCodecPreferences(
        selectPreviewCodecs(videoCodecCapabilities(false), codec, 30, height, width));
    const SessionDescription offer = co_await controller->createOffer();
    co_await controller->setLocalDescription(offer);
    co_await capture->setRemoteDescription(offer);
    // Set before the loop: candidates that arrive during its co_await then go straight to the
    // peer. Otherwise they would be appended to the list being iterated, or be left in it unsent.
    captureReady = true;
    for (const IceCandidate &c : std::as_const(toCapture))
        co_await capture->addCandidate(c);
    source.start();
    auto sender = capture->addTrack(source.track);
    // addTrack returns only the sender, so its transceiver is looked up here, in time for the
    // preferences to shape the answer.
    for (const auto &t : capture->transceivers())
        if (t->sender() == sender)
            t->setCodecPreferences(
                selectPreviewCodecs(videoCodecCapabilities(true), codec, 30, height, width));
    const SessionDescription answer = co_await capture->createAnswer();
    co_await capture->setLocalDescription(answer);
    co_await controller->setRemoteDescription(answer);
    controllerReady = true;
    for (const IceCandidate &c : std::as_const(toController))
        co_await controller->addCandidate(c);
    // The session code's parameters for a 720p preview.
    RtpParameters parameters = sender->parameters();
    parameters.encodings[0].maxBitrate = 3000000;
    parameters.encodings[0].maxFramerate = 30;
    parameters.encodings[0].networkPriority = QStringLiteral("high");
    sender->setParameters(parameters);

    co_await QCoro::sleepFor(std::chrono::seconds(2)); // warm-up: connection, first key frame
    measuring = true;
    // The counters run from the start of the source and the process, so the values at this point
    // are subtracted later to leave out the warm-up.
    const int sentBefore = source.next.load();
    const double cpuBefore = cpuSeconds();
    const qint64 start = nowUs();
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    measuring = false;
    // The time that really passed, as the sleep can overrun; the rates printed by main are divided
    // by it.
    figures.seconds = (nowUs() - start) / 1e6;
    figures.cpu = cpuSeconds() - cpuBefore;
    figures.sent = source.next.load() - sentBefore;

    co_await capture->close();
    co_await controller->close();
    source.stop();
    co_return figures;
}

} // namespace

int main(int argc, char **argv) {
    enterPrivateNetwork(argc, argv);
    // Lets QGuiApplication start without a display, so it has to be set before the application is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Measured seconds per codec."),
                      QStringLiteral("n"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("codec"), QStringLiteral("vp8, h264 or both."), QStringLiteral("codec"),
                      QStringLiteral("both")});
    parser.addOption({QStringLiteral("latency"), QStringLiteral("Receive latency (jitter buffer) in ms."),
                      QStringLiteral("ms"), QString::number(PeerConnection::defaultReceiveLatencyMs)});
    parser.process(app);
    // The order matters: the veth pair must exist before it gets its address, and both ends must
    // be up before the link carries traffic.
    for (const QStringList &step :
         QList<QStringList>{{"ip", "link", "set", "lo", "up"},
                            {"ip", "link", "add", "lmvx0", "type", "veth", "peer", "name", "lmvx1"},
                            {"ip", "addr", "add", "127.0.0.2/32", "dev", "lmvx0"},
                            {"ip", "link", "set", "lmvx0", "up"},
                            {"ip", "link", "set", "lmvx1", "up"}})
        if (!run(step)) {
            std::fprintf(stderr, "Could not set up the private network\n");
            return 2;
        }
    media::ensureInitialized();
    // Zero, a negative number or text that is not a number (toInt gives 0) all become 1 second.
    const int seconds = std::max(1, parser.value(QStringLiteral("seconds")).toInt());
    const int latency = parser.value(QStringLiteral("latency")).toInt();
    QList<WebcamPreviewCodec> codecs;
    const QString which = parser.value(QStringLiteral("codec"));
    // Each test excludes only the other codec, so any value besides the two names runs both.
    if (which != QLatin1String("h264"))
        codecs << WebcamPreviewCodec::vp8;
    if (which != QLatin1String("vp8"))
        codecs << WebcamPreviewCodec::h264;

    std::printf(
        "Preview latency, %dx%d at 30 fps, %d s per codec, receive latency %d ms, %ld CPUs available\n",
        width, height, seconds, latency, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-6s %10s %10s %10s %12s %14s\n", "codec", "median ms", "p95 ms", "max ms", "fps shown",
                "CPU s per s");
    int failures = 0;
    for (WebcamPreviewCodec codec : codecs) {
        auto task = measure(codec, seconds, latency);
        QEventLoop loop;
        std::optional<Figures> result;
        // Turns an exception into an empty result, so that a failing codec is reported and the
        // next one still runs.
        auto runner = [&]() -> QCoro::Task<> {
            try {
                result = co_await task;
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(codecDisplayName(codec)), error.what());
            }
            loop.quit();
        };
        auto running = runner();
        loop.exec();
        if (!result || result->latenciesMs.isEmpty()) {
            ++failures;
            continue;
        }
        // With 300 latencies the 95th percentile is the value at index 284 (0.95 * 299 + 0.5,
        // cut), and fraction 1.0 is the maximum. CPU per second can exceed 1 when several cores
        // are busy.
        std::printf("%-6s %10.1f %10.1f %10.1f %12.1f %14.2f\n", qPrintable(codecDisplayName(codec)),
                    bench::percentile(result->latenciesMs, 0.5), bench::percentile(result->latenciesMs, 0.95),
                    bench::percentile(result->latenciesMs, 1.0), result->rendered / result->seconds,
                    result->cpu / result->seconds);
        std::fflush(stdout);
    }
    media::waitForBackgroundWork(std::chrono::seconds(10));
    // Status 1 means a codec gave no latencies; a failed network setup has already ended with 2.
    return failures == 0 ? 0 : 1;
}
