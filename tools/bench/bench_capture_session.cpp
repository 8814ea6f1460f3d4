// Opening webcam sessions on a running capture device: time from the create request to its 201 reply and
// to the first frame rendered at the controller (median and 95th percentile over the sessions), and the
// process's resident memory after the first session, half-way and after the last (the second half shows
// whether it levels off). The capture device and the test controller share this process, so the memory
// figure covers both.
//
// Run as root (it moves itself into a private network namespace with a veth pair carrying 127.0.0.2, as
// libnice gathers no candidates on loopback):  bench_capture_session [--sessions N]

#include "bench_media.h"
#include "webcam/capture_session_fixture.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>

using namespace capture_test;
using namespace std::chrono_literals;

namespace {

qint64 nowUs() {
    return media::monotonicMicros();
}

// As the process holds it: ended pipelines hand their freed heap back themselves.
qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QCoro::Task<> waitFor(Completer<> done) {
    co_await done;
}

// One session: create, answer, first frame, end. Returns (ms to the reply, ms to the first frame).
QCoro::Task<std::pair<double, double>> oneSession(CaptureHarness &harness) {
    TestController &controller = *harness.controller;
    harness.resetLimits();
    const CreateSessionRequestDto request =
        co_await controller.makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264);
    Completer<> firstFrame;
    QObject::connect(&controller.renderer, &VideoRenderer::firstFrameRendered, &controller,
                     [firstFrame]() mutable { firstFrame.complete(); });
    const qint64 start = nowUs();
    const Reply created = co_await controller.create(request);
    const qint64 replied = nowUs();
    if (created.status != 201)
        throw StateError(QStringLiteral("create answered %1").arg(created.status));
    const QString answer = parseCreateSessionResponse(created.body).answerSdp;
    co_await controller.applyAnswer(answer);
    co_await withTimeLimit(waitFor(firstFrame), 20s, QStringLiteral("First frame"));
    const qint64 shown = nowUs();
    QObject::disconnect(&controller.renderer, &VideoRenderer::firstFrameRendered, &controller, nullptr);
    const Reply ended = co_await controller.send("DELETE", sessionPath(request.sessionId), {},
                                                 controller.pairedHeaders(request.sessionToken));
    if (ended.status != 200)
        throw StateError(QStringLiteral("delete answered %1").arg(ended.status));
    co_await controller.connection->close();
    controller.connection.reset();
    controller.renderer.setSource(nullptr);
    co_return std::pair{(replied - start) / 1000.0, (shown - start) / 1000.0};
}

} // namespace

int main(int argc, char **argv) {
    media_test::enterPrivateNetwork(argc, argv);
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("sessions"), QStringLiteral("Sessions to open."), QStringLiteral("n"),
                      QStringLiteral("50")});
    parser.process(app);
    const int sessions = std::max(1, parser.value(QStringLiteral("sessions")).toInt());
    const QString network = media_test::setUpIceInterface();
    if (!network.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(network));
        return 1;
    }
    qputenv("LUMIVEX_SYNTHETIC_CAMERAS", "Bench Camera [1280x720]");
    int code = 0;
    {
        CaptureHarness harness;
        if (!harness.start()) {
            std::fprintf(stderr, "the servers did not start\n");
            return 1;
        }
        try {
            QList<double> toReply;
            QList<double> toFrame;
            qint64 afterFirst = 0;
            qint64 afterHalf = 0;
            const int half = std::max(1, sessions / 2);
            for (int i = 0; i < sessions; ++i) {
                const auto [reply, frame] = awaitTask(oneSession(harness), 60s);
                toReply << reply;
                toFrame << frame;
                if (i == 0)
                    afterFirst = residentKb();
                if (i == half - 1)
                    afterHalf = residentKb();
            }
            media::waitForBackgroundWork(10s);
            const qint64 afterLast = residentKb();
            std::printf("sessions: %d (720p30 synthetic camera, H.264)\n", sessions);
            std::printf("create -> 201 reply:    median %.1f ms, p95 %.1f ms\n",
                        bench::percentile(toReply, 0.5), bench::percentile(toReply, 0.95));
            std::printf("create -> first frame:  median %.1f ms, p95 %.1f ms\n",
                        bench::percentile(toFrame, 0.5), bench::percentile(toFrame, 0.95));
            std::printf("resident memory: %lld KB after the first session, %lld KB after session %d, %lld KB "
                        "after the last (%+lld KB; %+lld KB over the second half)\n",
                        afterFirst, afterHalf, half, afterLast, afterLast - afterFirst,
                        afterLast - afterHalf);
        } catch (...) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(errorText(std::current_exception())));
            code = 1;
        }
        harness.stop();
    }
    media::waitForBackgroundWork(10s);
    return code;
}
