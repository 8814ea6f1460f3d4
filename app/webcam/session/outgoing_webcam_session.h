#pragma once

#include "core/model/device.h"
#include "core/model/webcam_frame_rate.h"
#include "core/model/webcam_preview_codec.h"
#include "webcam/protocol/camera_records.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/protocol/session_state_records.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class PeerConnection;
class VideoRenderer;
class SessionDiagnostics;

// The mutable companion of one outgoing session: its peer connection, renderer, timers and queues. Made at
// the start of the connect sequence and disposed once.
class OutgoingSessionRuntime {
public:
    OutgoingSessionRuntime();
    ~OutgoingSessionRuntime();
    OutgoingSessionRuntime(const OutgoingSessionRuntime &) = delete;
    OutgoingSessionRuntime &operator=(const OutgoingSessionRuntime &) = delete;

    std::optional<qint64> lastFramesDecoded;
    qint64 lastProfileMs = -5000;
    QElapsedTimer traceTime; // started with the diagnostics: the trace's own time

    std::shared_ptr<SessionDiagnostics> diagnostics;
    std::optional<WebcamPreviewCodec> requestedCodec;
    std::optional<WebcamFrameRate> requestedFrameRate;
    std::shared_ptr<PeerConnection> peerConnection;
    std::unique_ptr<VideoRenderer> renderer;
    QSet<QString> handledArtifactIds;
    QList<IceCandidateDto> queuedRemoteCandidates;
    QList<IceCandidateDto> queuedLocalCandidates;
    int remoteCandidatesApplied = 0;
    // Taken by a batch that is still handing them to the peer connection: they count with the applied
    // ones, so batches running side by side cannot pass the bound together.
    int remoteCandidatesPending = 0;
    QMap<QString, double> statsMemory;
    std::unique_ptr<QTimer> pollTimer;
    std::unique_ptr<QTimer> negotiationTimer;
    std::unique_ptr<QTimer> reconnectTimer;
    std::unique_ptr<QTimer> statsTimer;
    std::optional<QString> trackId;
    bool statsBusy = false;
    bool trackReceived = false;
    bool firstFramePending = false;
    bool firstFrame = false;
    bool answerApplied = false;
    bool disposed = false;
    // Connections to the peer connection's and renderer's signals; dropped at dispose.
    std::unique_ptr<QObject> connections = std::make_unique<QObject>();

    static constexpr int maxQueuedLocalCandidates = 128;
    static constexpr int maxRemoteCandidates = 128;
    static constexpr int maxQueuedRemoteCandidates = 128;
};

// The controller's record of the session it opened on a paired capture device. Immutable: every change
// publishes a copy; the runtime is the same object in every copy.
struct OutgoingWebcamSession {
    QString sessionId;
    QString sessionToken; // secret: never logged
    Device device;
    QString pairId;         // the capture device's id for this controller: sent as x-webcam-pair-id
    QString pairedDeviceId; // this controller's id for the capture device: expected from its pushes
    WebcamSessionStateDto remoteState;
    WebcamSessionPhase phase = WebcamSessionPhase::connecting;
    bool connected = false;
    bool starting = true;
    QStringList pendingArtifactIds;
    std::optional<QString> openedArtifactId;
    bool previewMirrored = false;
    qint64 lastRevision = 0;
    QList<CameraDto> cameras;
    std::shared_ptr<OutgoingSessionRuntime> runtime;

    struct Changes {
        std::optional<WebcamSessionStateDto> remoteState{};
        std::optional<WebcamSessionPhase> phase{};
        std::optional<bool> connected{};
        std::optional<bool> starting{};
        std::optional<QStringList> pendingArtifactIds{};
        std::optional<QString> openedArtifactId{};
        bool clearOpenedArtifactId = false;
        std::optional<bool> previewMirrored{};
        std::optional<qint64> lastRevision{};
        std::optional<QList<CameraDto>> cameras{};
    };
    OutgoingWebcamSession copyWith(const Changes &changes) const;

    friend bool operator==(const OutgoingWebcamSession &, const OutgoingWebcamSession &) = default;
};
