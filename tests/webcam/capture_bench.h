/*
 * Builds two app containers in one process, stores the controller as a paired device on the
 * capture side, and starts both HTTPS servers from the constructor. Requests go from the
 * controller to the capture device's server, and state and candidate pushes come back to routes
 * hooked into the second server. Tests go through createSession and previewFlows, or
 * openPreviewingSession for both, and use endSession and resetLimits to bring a shared bench back
 * to its starting state.
 */
#pragma once

// A running capture device with one paired test controller, ready for sessions: what a test of the
// capture side's session routes needs around the test controller.
#include "capture_session_fixture.h"

#include <QTest>

#include "core/settings_notifier.h"
#include "net/network_log_notifier.h"
#include "records/artifact_transfer_service.h"

namespace capture_test {

class CaptureBench {
public:
    std::unique_ptr<Side> capture = std::make_unique<Side>();
    std::unique_ptr<Side> controllerSide = std::make_unique<Side>();
    std::unique_ptr<TestController> controller;
    QString pairedId; // the capture device's id for the controller: its x-webcam-pair-id
    // The pairing as first stored, which resetLimits puts back after a test has changed or removed
    // it.
    FavoriteDevice original;

    CaptureBench() {
        AppContainer &device = *capture->container;
        AppContainer &remote = *controllerSide->container;
        // Each side knows the other by its own id: the controller sends pairedId with its
        // requests, and the capture device's pushes must carry idAtController to be accepted.
        pairedId = newArtifactId();
        const QString idAtController = newArtifactId();
        FavoriteDevice paired;
        paired.id = pairedId;
        paired.fingerprint = fingerprintOf(remote);
        paired.ip = captureHost;
        paired.port = controllerPort;
        paired.alias = QStringLiteral("Phone");
        paired.deviceType = DeviceType::android;
        paired.pairId = idAtController;
        original = paired;
        updatePairedDevice(paired);
        controller =
            std::make_unique<TestController>(remote, fingerprintOf(device), pairedId, idAtController);
        for (AppContainer *c : {&device, &remote})
            awaitTask(c->get<SettingsNotifier>().setMdnsScan(false));
        installWebcamRoutes(device);
        sessions().setQuickScan([] {});
        // The route handlers call into the controller object, so it is created before this hook is
        // set and before the server starts.
        remote.get<ServerNotifier>().extensions().registerControllerSessionRoutes = [this](Router &router) {
            controller->registerRoutes(router);
        };
        // The second server is started only if the first one did, so started is true only with
        // both running.
        started =
            awaitTask(device.get<ServerNotifier>().startServer(QStringLiteral("Desk"), capturePort)) &&
            awaitTask(remote.get<ServerNotifier>().startServer(QStringLiteral("Phone"), controllerPort));
    }

    // The controller is destroyed last, because the handlers of its server use it until that
    // server has stopped.
    ~CaptureBench() {
        endSession();
        awaitTask(capture->container->get<ServerNotifier>().stopServer());
        awaitTask(controllerSide->container->get<ServerNotifier>().stopServer());
        controller.reset();
    }

    bool started = false;

    WebcamSessionCoordinator &sessions() { return capture->container->get<WebcamSessionCoordinator>(); }
    WebcamRoutes &routes() { return capture->container->get<WebcamRoutes>(); }
    ArtifactTransferService &transfers() { return capture->container->get<ArtifactTransferService>(); }
    std::optional<FavoriteDevice> pairedDevice() {
        return capture->container->get<FavoriteDevicesNotifier>().findById(pairedId);
    }
    void updatePairedDevice(const FavoriteDevice &device) {
        awaitTask(capture->container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(device));
    }
    QStringList networkLogLines() {
        QStringList lines;
        for (const LogEntry &entry : capture->container->get<NetworkLogNotifier>().state())
            lines << entry.log;
        return lines;
    }

    // Fresh buckets of the app's own limits, the paired device as it was first.
    void resetLimits() {
        // A missing record also compares unequal to the original, so a pairing that a test removed
        // is stored again.
        if (pairedDevice() != original)
            updatePairedDevice(original);
        for (RateLimiter *limiter :
             {&routes().preflightLimiter, &routes().createSessionLimiter, &routes().candidatesLimiter,
              &routes().sessionStateLimiter, &routes().commandsLimiter})
            *limiter = RateLimiter(limiter->capacity());
        controller->pushes.clear();
    }

    // Does nothing without an incoming session, so the destructor can call it after a test has
    // already ended its own.
    void endSession() {
        if (sessions().incoming())
            awaitTask(
                sessions().endIncomingSession(false, QStringLiteral("test-cleanup"), std::nullopt, false));
    }

    // A created session, still negotiating.
    CreateSessionResponseDto createSession() {
        const auto request =
            awaitTask(controller->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        const Reply reply = awaitTask(controller->create(request));
        // A refusal only warns here, so the log shows the status and raw body before parsing is
        // tried.
        if (reply.status != 201)
            qWarning() << "create answered" << reply.status << reply.raw;
        return parseCreateSessionResponse(reply.body);
    }

    // Applies the answer and waits until the capture device sees its preview flow.
    [[nodiscard]] bool previewFlows(const CreateSessionResponseDto &created) {
        awaitTask(controller->applyAnswer(created.answerSdp));
        // The session is looked up afresh at each poll, since it can end while the event loop
        // runs; without one the wait goes on until the 20 seconds are over and the result is
        // false.
        return QTest::qWaitFor(
            [this] {
                const auto &incoming = sessions().incoming();
                return incoming && incoming->state.phase == WebcamSessionPhase::previewing;
            },
            20000);
    }

    // Returns the created session even when the preview did not start; a test that depends on the
    // flow has to check the phase itself.
    CreateSessionResponseDto openPreviewingSession() {
        const CreateSessionResponseDto created = createSession();
        if (!previewFlows(created))
            qWarning() << "the preview did not flow";
        return created;
    }
};

} // namespace capture_test
