// Built with the address sanitizer (see tests/CMakeLists.txt): a registry destroyed while one of its
// operations waits must not be touched again when that operation resumes.
#include "support/await_task.h"

#include "webcam/media/camera_devices.h"
#include "webcam/media/camera_label.h"
#include "webcam/media/camera_registry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// This build holds the media code without the translations.
QString numberedCameraLabel(qsizetype n) {
    return QStringLiteral("Webcam ") + QString::number(n);
}

namespace {

// The engine's own method channel, with one method's calls held until released, and every call
// recorded.
class HeldChannel : public WebrtcMethodChannel {
public:
    explicit HeldChannel(WebrtcMethodChannel &inner) : inner_(inner) {}

    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override {
        calls << qMakePair(method, arguments);
        if (method == heldMethod) {
            held = true;
            const Completer<> gate = gate_;
            co_await gate;
        }
        co_return co_await inner_.invokeMethod(std::move(method), std::move(arguments));
    }

    void hold(const QString &method) {
        heldMethod = method;
        held = false;
        gate_ = Completer<>();
    }
    void release() { gate_.complete(); }
    int count(const QString &method) const {
        return int(
            std::count_if(calls.begin(), calls.end(), [&](const auto &c) { return c.first == method; }));
    }
    QString attachedTrack() const {
        for (const auto &[method, arguments] : calls)
            if (method == QLatin1String("webcamCaptureAttach"))
                return arguments.value(QStringLiteral("trackId")).toString();
        return QString();
    }

    QList<QPair<QString, QVariantMap>> calls;
    QString heldMethod;
    bool held = false;

private:
    WebrtcMethodChannel &inner_;
    Completer<> gate_;
};

} // namespace

class TestMediaRegistryLifetime : public QObject {
    Q_OBJECT
    MediaEngine *engine = nullptr;
    QTemporaryDir dir;

    // The id of the engine's one camera.
    QString onlyCamera(CameraRegistry &registry) {
        const QList<CameraInfo> cameras = awaitTask(registry.listCameras());
        return cameras.size() == 1 ? cameras.first().id : QString();
    }

    // The camera is let go: no attachment or stream keeps its track.
    bool trackReleased(const QString &trackId) {
        return QTest::qWaitFor([&] { return !engine->findTrack(trackId); }, 20000);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv(syntheticCamerasVariable, "Front Camera");
        engine = new MediaEngine(this);
        QVERIFY(dir.isValid());
    }

    void cleanupTestCase() { media::waitForBackgroundWork(10s); }

    // The engine goes (with its container) while a camera listing probes the platform: the listing fails
    // once the probe is back instead of reading the engine's cameras.
    void engineDestroyedWhileListing() {
        auto *gone = new MediaEngine;
        QCoro::Task<QList<MediaDeviceInfo>> listing = gone->enumerateDevices();
        delete gone;
        try {
            awaitTask(std::move(listing));
            QFAIL("the listing went on without its engine");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("The media engine is disposed"));
        }
    }

    void destroyedWhileOpening_data() {
        QTest::addColumn<QString>("held");
        QTest::addColumn<int>("detaches");
        QTest::newRow("access") << QStringLiteral("webcamCaptureAccess") << 0;
        QTest::newRow("attach") << QStringLiteral("webcamCaptureAttach") << 1;
        QTest::newRow("readiness") << QStringLiteral("webcamCaptureReady") << 1;
        QTest::newRow("profile") << QStringLiteral("webcamCaptureProfile") << 1;
    }

    // The opening fails once it resumes; a native pipeline it attached is detached once, and the
    // camera is released.
    void destroyedWhileOpening() {
        QFETCH(QString, held);
        QFETCH(int, detaches);
        HeldChannel channel(engine->webrtcMethodChannel());
        auto registry = std::make_unique<CameraRegistry>(*engine, channel, dir.path());
        const QString camera = onlyCamera(*registry);
        QVERIFY(!camera.isEmpty());
        channel.hold(held);
        QCoro::Task<std::shared_ptr<CaptureBinding>> opening = registry->openCamera(camera);
        QVERIFY(QTest::qWaitFor([&] { return channel.held; }, 20000));
        registry.reset();
        channel.release();
        try {
            awaitTask(std::move(opening));
            QFAIL("the opening went on without its registry");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("The camera registry is gone"));
        }
        QCOMPARE(channel.count(QStringLiteral("webcamCaptureDetach")), detaches);
        if (detaches > 0)
            QVERIFY(trackReleased(channel.attachedTrack()));
    }

    void destroyedWhileDetaching_data() {
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("release");
        QTest::newRow("detach call") << QStringLiteral("webcamCaptureDetach") << false << false;
        QTest::newRow("detach call, releasing") << QStringLiteral("webcamCaptureDetach") << false << true;
        QTest::newRow("stopping the recording")
            << QStringLiteral("webcamCaptureStopRecording") << true << true;
    }

    // The detach under way finishes on its own (one native detach, the camera released); the
    // registry's destructor sends no second one, and a second detach waits for the first.
    void destroyedWhileDetaching() {
        QFETCH(QString, held);
        QFETCH(bool, recording);
        QFETCH(bool, release);
        HeldChannel channel(engine->webrtcMethodChannel());
        auto registry = std::make_unique<CameraRegistry>(*engine, channel, dir.path());
        const auto binding = awaitTask(registry->openCamera(onlyCamera(*registry)));
        if (recording)
            awaitTask(registry->startNativeRecording(binding, CaptureQuality::standard));
        channel.hold(held);
        QCoro::Task<> detaching =
            release ? registry->releaseCameraRegistry() : registry->detachCaptureBinding(binding);
        QVERIFY(QTest::qWaitFor([&] { return channel.held; }, 20000));
        QCoro::Task<> second = registry->detachCaptureBinding(binding);
        registry.reset();
        QCOMPARE(channel.count(QStringLiteral("webcamCaptureDetach")),
                 held == QLatin1String("webcamCaptureDetach") ? 1 : 0);
        channel.release();
        awaitTask(std::move(detaching), 60s);
        awaitTask(std::move(second));
        QVERIFY(binding->closed);
        QVERIFY(!binding->recording);
        QCOMPARE(channel.count(QStringLiteral("webcamCaptureDetach")), 1);
        QVERIFY(QTest::qWaitFor([&] { return binding->track->isEnded(); }, 20000));
    }
};

QTEST_GUILESS_MAIN(TestMediaRegistryLifetime)
#include "media_registry_lifetime.moc"
