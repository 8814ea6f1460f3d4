// Webcam sessions between two app processes: the multi-device tests' headless nodes, each in its own network
// namespace joined by a veth pair, paired through the real flow; the capture device has one synthetic
// 1280x720 30 fps camera. Per preview codec:
// - open -> first frame: from the "open" command written to the controller to the first frame its renderer
//   hands on, over N sessions (open, first frame, stop, repeat); median, 95th percentile, max.
// - glass to glass: the synthetic camera draws each frame's CLOCK_MONOTONIC time into it as it leaves the
//   source (LUMIVEX_SYNTHETIC_CAMERA_TIME_CODE), the controller reads it off each rendered frame: encoder,
//   RTP over the veth, jitter buffer, decoder and renderer; median, 95th percentile, max.
// - the frame rate rendered at the controller over the same window, and each process's CPU use.
// Both processes run on their own cores (taskset-like affinity, 2 each by default); network namespaces
// share one monotonic clock, so the times of the two processes compare directly.
//
// Run as root:  bench_webcam_two_devices [--sessions 30] [--seconds 20] [--codec vp8|h264|both]
//               [--controller-cpus 0,1] [--capture-cpus 2,3]     (an empty list leaves a process unpinned)
//               [--no-anchor] [--logs DIR]
// After each codec it runs bench_preview_latency on the cores of both devices as the anchor of the run.

#include "bench_media.h"
#include "support/device_node.h"
#include "support/netns_pair.h"
#include "webcam/media/camera_devices.h"
#include "webcam/media/gst_util.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sched.h>
#include <unistd.h>

namespace {

qint64 nowUs() {
    return media::monotonicMicros();
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The anchor of the same run: bench_preview_latency (two bare peer connections of the media engine in one
// process, frames handed straight to the sender) on the cores of both devices, for the codec. Its figures
// line, or an empty text when it failed.
QString anchorFigures(const QString &codec, const QString &cpus, int seconds) {
    QProcess process;
    QStringList arguments{QStringLiteral(LUMIVEX_PREVIEW_BENCH), QStringLiteral("--seconds"),
                          QString::number(seconds), QStringLiteral("--codec"), codec};
    if (!cpus.isEmpty())
        arguments = QStringList{QStringLiteral("-c"), cpus} + arguments;
    process.start(cpus.isEmpty() ? arguments.takeFirst() : QStringLiteral("taskset"), arguments);
    if (!process.waitForFinished(seconds * 1000 + 60000) || process.exitCode() != 0)
        return QString();
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        if (line.startsWith(codec == QLatin1String("vp8") ? QStringLiteral("VP8") : QStringLiteral("H.264")))
            return line.simplified();
    return QString();
}

struct CodecFigures {
    QList<double> firstFrameMs;
    QList<double> openReplyMs;
    int failedOpens = 0;
    int busyRetries = 0;
    int rateLimitWaits = 0;
    QList<double> glassToGlassMs;
    qint64 unreadable = 0;
    double fps = 0;
    double seconds = 0;
    double controllerCpu = 0; // CPU seconds per second
    double captureCpu = 0;
    QString loadBefore, loadAfter;
    QString anchor;
};

class Bench {
public:
    Bench(QString codec, const QString &dir, const QString &controllerCpus, const QString &captureCpus)
        : codec_(std::move(codec)) {
        bench::pinTo(controllerCpus);
        controller_ = std::make_unique<DeviceNode>(DeviceNode::Options{
            net_.nsA(),
            dir + QStringLiteral("/controller-") + codec_,
            QStringLiteral("Phone"),
            {},
            {},
            {QStringLiteral("--frame-timing"), QStringLiteral("--preview-codec"), codec_}});
        bench::pinTo(captureCpus);
        capture_ =
            std::make_unique<DeviceNode>(DeviceNode::Options{net_.nsB(),
                                                             dir + QStringLiteral("/capture-") + codec_,
                                                             QStringLiteral("Desk"),
                                                             {},
                                                             QStringLiteral("1")});
        bench::pinTo(QString());
    }

    bool start() {
        if (!net_.ok() || !controller_->waitReady() || !capture_->waitReady() ||
            !pairDevices(*controller_, *capture_, NetnsPair::ipB()))
            return false;
        fingerprint_ = capture_->fingerprint().toUtf8();
        return !fingerprint_.isEmpty();
    }

    // Opens a session and waits for its first frame: (ms to the open reply, ms to the first frame), or none.
    std::optional<std::pair<double, double>> open(CodecFigures &figures) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            const qint64 start = nowUs();
            const Json opened = controller_->command("open " + fingerprint_, "open", 40000);
            const qint64 replied = nowUs();
            if (!opened.contains("sessionId")) {
                // The capture device may still be releasing the camera of the session before.
                if (opened.value("code", std::string()) == "webcam-busy") {
                    ++figures.busyRetries;
                    QThread::msleep(200);
                    continue;
                }
                // The capture device lets a controller create 8 sessions a minute.
                if (opened.value("code", std::string()) == "rate-limited") {
                    ++figures.rateLimitWaits;
                    idle(2000);
                    continue;
                }
                std::fprintf(stderr, "open failed: %s\n", opened.dump().c_str());
                return std::nullopt;
            }
            sessionId_ = opened["sessionId"].get<std::string>();
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 20000) {
                const Json timing = controller_->command("timing", "timing");
                if (timing.value("sessionId", std::string()) == sessionId_ &&
                    timing.value("firstFrameAt", -1LL) > 0)
                    return std::pair{(replied - start) / 1000.0,
                                     (timing["firstFrameAt"].get<qint64>() - start) / 1000.0};
                QThread::msleep(10);
            }
            std::fprintf(stderr, "no frame within 20 s of the open\n");
            return std::nullopt;
        }
        return std::nullopt;
    }

    bool stop() {
        if (!controller_->command("stop", "stop").value("ok", false))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (capture_->command("session", "session")["incoming"].is_null())
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    void idle(int ms) { idleNodes(*controller_, *capture_, ms); }

    void measureOpens(int sessions, CodecFigures &figures) {
        // One session first, not counted: plugin loading and the first connection's caches.
        if (open(figures))
            stop();
        for (int i = 0; i < sessions; ++i) {
            const auto times = open(figures);
            if (!times) {
                ++figures.failedOpens;
                stop();
                continue;
            }
            figures.openReplyMs << times->first;
            figures.firstFrameMs << times->second;
            if (!stop()) {
                std::fprintf(stderr, "the session did not end on the capture device\n");
                ++figures.failedOpens;
            }
        }
    }

    bool measureSteady(int seconds, CodecFigures &figures) {
        if (!open(figures))
            return false;
        idle(3000); // the encoder's rate control settles
        controller_->command("timing", "timing");
        const double controllerBefore = bench::cpuSeconds(controller_->pid());
        const double captureBefore = bench::cpuSeconds(capture_->pid());
        idle(seconds * 1000);
        const Json timing = controller_->command("timing", "timing");
        const double window = (timing.value("now", 0LL) - timing.value("since", 0LL)) / 1e6;
        figures.seconds = window;
        figures.controllerCpu = (bench::cpuSeconds(controller_->pid()) - controllerBefore) / window;
        figures.captureCpu = (bench::cpuSeconds(capture_->pid()) - captureBefore) / window;
        figures.fps = timing.value("frames", 0LL) / window;
        figures.unreadable = timing.value("unreadable", 0LL);
        for (const auto &age : timing["agesUs"])
            figures.glassToGlassMs << age.get<qint64>() / 1000.0;
        stop();
        return true;
    }

    // Writes both nodes' log lines into the folder, for a look at what the sessions did.
    void saveLogs(const QString &dir) const {
        saveNodeLogs(
            dir, QLatin1Char('-') + codec_,
            {{QStringLiteral("controller"), controller_.get()}, {QStringLiteral("capture"), capture_.get()}});
    }

private:
    QString codec_;
    NetnsPair net_{QStringLiteral("bw")};
    std::unique_ptr<DeviceNode> controller_;
    std::unique_ptr<DeviceNode> capture_;
    QByteArray fingerprint_;
    std::string sessionId_;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("sessions"), QStringLiteral("Sessions opened per codec."),
                      QStringLiteral("n"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Seconds of steady preview per codec."),
                      QStringLiteral("n"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("codec"), QStringLiteral("vp8, h264 or both."), QStringLiteral("codec"),
                      QStringLiteral("both")});
    parser.addOption({QStringLiteral("controller-cpus"),
                      QStringLiteral("The controller's CPUs (empty: all)."), QStringLiteral("list"),
                      QStringLiteral("0,1")});
    parser.addOption({QStringLiteral("capture-cpus"),
                      QStringLiteral("The capture device's CPUs (empty: all)."), QStringLiteral("list"),
                      QStringLiteral("2,3")});
    parser.addOption(
        {QStringLiteral("logs"), QStringLiteral("A folder for both nodes' logs."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("no-anchor"), QStringLiteral("Skip the bare media engine's figures.")});
    parser.process(app);
    if (geteuid() != 0) {
        std::fprintf(stderr, "Run as root: the benchmark makes network namespaces\n");
        return 2;
    }
    const int sessions = std::max(1, parser.value(QStringLiteral("sessions")).toInt());
    const int seconds = std::max(1, parser.value(QStringLiteral("seconds")).toInt());
    const QString controllerCpus = parser.value(QStringLiteral("controller-cpus"));
    const QString captureCpus = parser.value(QStringLiteral("capture-cpus"));
    const QString bothCpus = controllerCpus.isEmpty() || captureCpus.isEmpty()
                                 ? QString()
                                 : controllerCpus + QLatin1Char(',') + captureCpus;
    QStringList codecs;
    const QString which = parser.value(QStringLiteral("codec"));
    if (which != QLatin1String("h264"))
        codecs << QStringLiteral("vp8");
    if (which != QLatin1String("vp8"))
        codecs << QStringLiteral("h264");
    qputenv(syntheticTimeCodeVariable, "1"); // read by the capture node's synthetic camera
    qputenv("QT_QPA_PLATFORM", "offscreen");

    std::printf(
        "Webcam sessions between two app processes, 1280x720 at 30 fps (synthetic camera)\n"
        "controller on CPUs [%s], capture device on CPUs [%s] of %ld; %d sessions and %d s of preview "
        "per codec\n",
        qPrintable(controllerCpus), qPrintable(captureCpus), sysconf(_SC_NPROCESSORS_ONLN), sessions,
        seconds);
    std::fflush(stdout);
    QTemporaryDir dir;
    int failures = 0;
    QList<std::pair<QString, CodecFigures>> results;
    for (const QString &codec : codecs) {
        CodecFigures figures;
        figures.loadBefore = loadAverage();
        Bench bench(codec, dir.path(), controllerCpus, captureCpus);
        if (!bench.start()) {
            std::fprintf(stderr, "%s: the two devices did not start or pair\n", qPrintable(codec));
            ++failures;
            continue;
        }
        bench.measureOpens(sessions, figures);
        if (!bench.measureSteady(seconds, figures))
            ++failures;
        if (parser.isSet(QStringLiteral("logs")))
            bench.saveLogs(parser.value(QStringLiteral("logs")));
        figures.loadAfter = loadAverage();
        if (!parser.isSet(QStringLiteral("no-anchor")))
            figures.anchor = anchorFigures(codec, bothCpus, seconds);
        results << std::pair{codec, figures};
    }

    std::printf("\n%-5s %-34s %-36s %-24s\n", "", "open -> first frame (ms)", "glass to glass (ms)",
                "at the controller");
    std::printf("%-5s %7s %7s %7s %5s %6s %8s %8s %8s %6s %7s %6s %8s %8s  %s\n", "codec", "median", "p95",
                "max", "n", "fails", "median", "p95", "max", "n", "unread", "fps", "CPU ctl", "CPU cap",
                "load (1, 5, 15 min) before / after");
    for (const auto &[codec, f] : results) {
        std::printf(
            "%-5s %7.0f %7.0f %7.0f %5lld %6d %8.1f %8.1f %8.1f %6lld %7lld %6.1f %8.2f %8.2f  %s / %s\n",
            qPrintable(codec), bench::percentile(f.firstFrameMs, 0.5),
            bench::percentile(f.firstFrameMs, 0.95), bench::percentile(f.firstFrameMs, 1.0),
            qint64(f.firstFrameMs.size()), f.failedOpens, bench::percentile(f.glassToGlassMs, 0.5),
            bench::percentile(f.glassToGlassMs, 0.95), bench::percentile(f.glassToGlassMs, 1.0),
            qint64(f.glassToGlassMs.size()), f.unreadable, f.fps, f.controllerCpu, f.captureCpu,
            qPrintable(f.loadBefore), qPrintable(f.loadAfter));
    }
    std::printf(
        "\nCPU in cores used per second. Per codec: the open command's reply (median), opens retried while\n"
        "the capture device still released the camera, waits of 2 s for its limit of 8 sessions a minute\n");
    for (const auto &[codec, f] : results)
        std::printf("%-5s open reply %.0f ms, webcam-busy retries %d, rate-limit waits %d\n",
                    qPrintable(codec), bench::percentile(f.openReplyMs, 0.5), f.busyRetries,
                    f.rateLimitWaits);
    std::printf(
        "\nAnchor, the bare media engine (bench_preview_latency: two peer connections in one process, raw "
        "720p frames\nhanded to the sender) on CPUs [%s] right after each codec: median, p95, max ms, fps "
        "shown, CPU s per s\n",
        qPrintable(bothCpus));
    for (const auto &[codec, f] : results)
        std::printf("%-5s %s\n", qPrintable(codec),
                    f.anchor.isEmpty() ? "(not run or failed)" : qPrintable(f.anchor));
    std::printf(
        "\nGoals: first frame median <= 500 ms, glass to glass median <= 50 ms and p95 <= 80 ms, 30 fps\n");
    for (const auto &[codec, f] : results) {
        const double firstMedian = bench::percentile(f.firstFrameMs, 0.5);
        const double g2gMedian = bench::percentile(f.glassToGlassMs, 0.5);
        const double g2gP95 = bench::percentile(f.glassToGlassMs, 0.95);
        std::printf("%-5s first frame %s, glass-to-glass median %s, p95 %s, frame rate %s\n",
                    qPrintable(codec), bench::verdict(!f.firstFrameMs.isEmpty() && firstMedian <= 500),
                    bench::verdict(!f.glassToGlassMs.isEmpty() && g2gMedian <= 50),
                    bench::verdict(!f.glassToGlassMs.isEmpty() && g2gP95 <= 80),
                    bench::verdict(f.fps >= 29.5));
    }
    return failures == 0 ? 0 : 1;
}
