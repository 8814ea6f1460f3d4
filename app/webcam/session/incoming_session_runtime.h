#pragma once

#include "core/completer.h"
#include "core/serial_runner.h"
#include "webcam/media/camera_registry.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/preview_watchdog.h"
#include "webcam/media/rtc_statistics.h"
#include "webcam/protocol/command_records.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/session/controller_requests.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class SessionDiagnostics;

// The mutable part of an incoming session: its camera, peer connection, queues, timers and watchdog memory.
// Disposed once (disposeIncomingRuntime); handlers that can still run afterwards check `disposed`.
class IncomingSessionRuntime {
public:
    IncomingSessionRuntime() = default;
    ~IncomingSessionRuntime();
    IncomingSessionRuntime(const IncomingSessionRuntime &) = delete;
    IncomingSessionRuntime &operator=(const IncomingSessionRuntime &) = delete;

    static constexpr int maxQueuedLocalCandidates = 128;

    std::shared_ptr<SessionDiagnostics> diagnostics;
    std::shared_ptr<CameraRegistry> registry;
    std::shared_ptr<CaptureBinding> binding;
    std::shared_ptr<PeerConnection> peerConnection;
    std::shared_ptr<RtpSender> sender;
    PreviewRequestDto previewRequest{1280, 720, WebcamPreviewCodec::h264, WebcamFrameRate::auto_};
    QList<IceCandidateDto> queuedRemoteCandidates;
    QList<IceCandidateDto> queuedLocalCandidates;
    StatsMemory statsMemory;
    // Protocol camera id -> the registry's camera id, which never leaves the device.
    QHash<QString, QString> cameraIds;
    SerialRunner commandChain;
    // The pushes and candidate posts to the controller; given up when the session ends.
    ControllerRequests controllerRequests;

    std::unique_ptr<QTimer> recordingTimer;
    std::unique_ptr<QTimer> reconnectTimer;
    std::unique_ptr<QTimer> startupTimer;
    std::unique_ptr<QTimer> statsTimer;
    std::unique_ptr<QTimer> watchdogTimer;
    QMetaObject::Connection captureEventsSubscription;
    // The peer connection's candidate and state handlers.
    QList<QMetaObject::Connection> peerSubscriptions;

    int remoteCandidatesApplied = 0;
    // Remote candidates taken so far, applied, queued or still being applied. The bound counts these: a
    // batch is counted before its first await, and candidates queued before the offer count as well.
    int remoteCandidatesTaken = 0;
    // stallCount, lastCameraFrames, lastFramesEncoded, lastPacketsSent and recoveryTried.
    EncoderWatchdogState watchdog;
    bool statsBusy = false;
    bool healthBusy = false;
    bool remoteDescriptionSet = false;
    bool disposed = false;
    // Set when disposeIncomingRuntime begins; a second call waits for the first to finish.
    std::optional<Completer<>> disposal;
};

// Lets a runtime's disposal run once: the first caller gets the completer to complete when it is done;
// a later caller waits for that disposal to finish and gets none.
QCoro::Task<std::optional<Completer<>>> claimDisposal(bool &disposed, std::optional<Completer<>> &disposal);

// Stops the timer and lets it go; safe from inside the timer's own handler.
void cancelSessionTimer(std::unique_ptr<QTimer> &timer);

// A one-shot timer that runs handler after delay; the runtime owns it, so it dies with the runtime.
std::unique_ptr<QTimer> makeSessionTimer(std::chrono::milliseconds delay, bool periodic,
                                         std::function<void()> handler);
