#pragma once

// The started capture harness with what the command tests add: sessions brought up to previewing, the
// paired device's switches, the transfer leases and the network log of the capture device.
#include "capture_session_fixture.h"

#include "net/network_log_notifier.h"
#include "records/artifact_transfer_service.h"

#include <QTest>

namespace capture_test {

class CaptureBench : public CaptureHarness {
public:
    FavoriteDevice original;

    bool startBench() {
        if (!start())
            return false;
        original = *pairedDevice();
        // The test controller takes no uploads: staged captures stay queued where the tests look at them.
        transfers().holdSending();
        return true;
    }

    ArtifactTransferService &transfers() { return capture->container->get<ArtifactTransferService>(); }
    std::optional<FavoriteDevice> pairedDevice() {
        return capture->container->get<FavoriteDevicesNotifier>().findById(idAtCapture);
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

    // Fresh limits, the paired device as it was first, no session.
    void reset() {
        resetLimits();
        if (pairedDevice() != original)
            updatePairedDevice(original);
        controller->pushes.clear();
    }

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
        if (reply.status != 201)
            qWarning() << "create answered" << reply.status << reply.raw;
        return parseCreateSessionResponse(reply.body);
    }

    // Applies the answer and waits until the capture device sees its preview flow.
    [[nodiscard]] bool previewFlows(const CreateSessionResponseDto &created) {
        awaitTask(controller->applyAnswer(created.answerSdp));
        return QTest::qWaitFor(
            [this] {
                const auto &incoming = sessions().incoming();
                return incoming && incoming->state.phase == WebcamSessionPhase::previewing;
            },
            20000);
    }

    CreateSessionResponseDto openPreviewingSession() {
        const CreateSessionResponseDto created = createSession();
        if (!previewFlows(created))
            qWarning() << "the preview did not flow";
        return created;
    }
};

} // namespace capture_test
