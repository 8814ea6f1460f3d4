// Many sessions against one running capture device, with hostile requests between them: every request is
// answered, and afterwards the device holds no more descriptors or threads than before.
#include "capture_session_fixture.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QSslSocket>
#include <QTest>

using namespace capture_test;
using namespace std::chrono_literals;

namespace {

int entriesIn(const char *directory) {
    return int(
        QDir(QString::fromLatin1(directory)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// A request that never completes: cut off in its head, or in its body, or not TLS at all.
QCoro::Task<> abandonedRequest(int kind) {
    if (kind == 2) {
        QTcpSocket plain;
        plain.connectToHost(captureHost, capturePort);
        co_await qCoro(&plain, &QTcpSocket::connected, 5s);
        plain.write("GET /orvane/remote/webcam/preflight HTTP/1.1\r\n\r\n");
        co_await QCoro::sleepFor(10ms);
        plain.abort();
        co_return;
    }
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(captureHost, capturePort);
    co_await qCoro(&socket, &QSslSocket::encrypted, 5s);
    if (kind == 0)
        socket.write(
            "POST /orvane/remote/webcam/sessions HTTP/1.1\r\nHost: d\r\nContent-Length: 5000\r\n\r\n{\"se");
    else
        socket.write("GET /orvane/remote/webcam/sessi");
    co_await QCoro::sleepFor(10ms);
    socket.abort();
}

} // namespace

class TestCaptureReliability : public QObject {
    Q_OBJECT

    // GLib's and GStreamer's pools keep a few idle threads for a while; how many varies from run to run.
    static constexpr int idlePoolThreads = 4;
    // Descriptors some library opens once, late and lazily (an eventfd, a pipe); a leak of any cycle
    // would add a hundred.
    static constexpr int lateLazyDescriptors = 2;

    std::unique_ptr<CaptureHarness> harness_;

    // One create/end cycle with hostile requests in between; video only on some.
    void cycle(int i) {
        TestController &controller = *harness_->controller;
        harness_->resetLimits();
        const auto request =
            awaitTask(controller.makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        const Reply created = awaitTask(controller.create(request));
        QCOMPARE(created.status, 201);
        if (i % 50 == 0) {
            awaitTask(controller.applyAnswer(parseCreateSessionResponse(created.body).answerSdp));
            QTRY_VERIFY_WITH_TIMEOUT(
                harness_->sessions().incoming()->state.phase == WebcamSessionPhase::previewing, 20000);
        }
        const QString path = sessionPath(request.sessionId);
        QCOMPARE(awaitTask(controller.send("GET", path, {}, controller.pairedHeaders(newToken()))).status,
                 401);
        QCOMPARE(harness_->deleteSession(newArtifactId(), newToken()).status, 404);
        QCOMPARE(awaitTask(controller.send("POST", path + QStringLiteral("/commands"),
                                           "{\"commandId\":", controller.pairedHeaders(request.sessionToken)))
                     .status,
                 400);
        awaitTask(abandonedRequest(i % 3));
        const std::shared_ptr<IncomingSessionRuntime> &runtime = harness_->sessions().incoming()->runtime;
        const std::weak_ptr<IncomingSessionRuntime> weakRuntime = runtime;
        const std::weak_ptr<CameraRegistry> weakRegistry = runtime->registry;
        const std::weak_ptr<PeerConnection> weakConnection = runtime->peerConnection;
        QCOMPARE(harness_->deleteSession(request.sessionId, request.sessionToken).status, 200);
        QVERIFY(!harness_->sessions().incoming());
        // Nothing keeps the ended session's runtime, camera registry or peer connection alive.
        QTRY_VERIFY(weakRuntime.expired() && weakRegistry.expired() && weakConnection.expired());
        awaitTask(controller.connection->close());
        controller.connection.reset();
    }

    // Drops the clients' idle keep-alive connections (their number depends on how requests overlapped) and
    // lets closed connections and pipelines finish going away.
    void settle() {
        for (AppContainer *c :
             {harness_->capture->container.get(), harness_->controllerSide->container.get()}) {
            PeerHttpClients &clients = c->get<PeerHttpClients>();
            for (PeerHttpClient *client :
                 {&clients.quickClient(), &clients.longClient(), &clients.uploadClient()})
                client->close();
        }
        media::waitForBackgroundWork(10s);
        QTest::qWait(300);
        media::waitForBackgroundWork(10s);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString skip = startCaptureHarness(harness_, "Front Camera");
        SKIP_WITHOUT_VETH_PAIR(skip);
        QVERIFY(harness_);
    }

    void cleanupTestCase() {
        if (harness_)
            harness_->stop();
    }

    // The engine's thread pools and caches fill during the first hundred cycles; a leak would go on growing
    // through the second hundred, which must add no more than a late lazy descriptor and the pools' idle
    // threads.
    void manyCyclesLeaveNothingBehind() {
        int i = 0;
        for (; i < 100; ++i) {
            cycle(i);
            if (QTest::currentTestFailed())
                return;
        }
        settle();
        const int descriptors = entriesIn("/proc/self/fd");
        const int threads = entriesIn("/proc/self/task");
        for (; i < 200; ++i) {
            cycle(i);
            if (QTest::currentTestFailed())
                return;
        }
        settle();
        QVERIFY2(entriesIn("/proc/self/fd") <= descriptors + lateLazyDescriptors,
                 qPrintable(QStringLiteral("%1 descriptors, %2 before")
                                .arg(entriesIn("/proc/self/fd"))
                                .arg(descriptors)));
        QVERIFY2(entriesIn("/proc/self/task") <= threads + idlePoolThreads,
                 qPrintable(
                     QStringLiteral("%1 threads, %2 before").arg(entriesIn("/proc/self/task")).arg(threads)));
        QVERIFY(!harness_->sessions().isBusy());
    }
};

MEDIA_TEST_MAIN(TestCaptureReliability)
#include "tst_capture_reliability.moc"
