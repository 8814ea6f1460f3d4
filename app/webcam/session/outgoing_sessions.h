#pragma once

#include "core/cancel_token.h"
#include "core/model/capture_quality.h"
#include "core/model/favorite_device.h"
#include "core/model/record_kind.h"
#include "core/serial_runner.h"
#include "net/peer/peer_http_client.h"
#include "records/artifact_transfer_service.h"
#include "webcam/media/rtc_types.h"
#include "webcam/protocol/command_records.h"
#include "webcam/protocol/session_setup_records.h"
#include "webcam/session/outgoing_webcam_session.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class ControllerRoutes;
class VideoTrack;
class MediaStream;

// What the controller side needs of the session coordinator: the outgoing slot, whether another slot is
// taken, and the keep-awake reason of live sessions.
class OutgoingSlotHost {
public:
    virtual ~OutgoingSlotHost() = default;
    virtual const std::optional<OutgoingWebcamSession> &outgoingSession() const = 0;
    // Whether the incoming or the local slot holds a session.
    virtual bool otherSessionExists() const = 0;
    // The busy rule at the start of an outgoing session: any session, a pending start, a session being
    // created.
    virtual bool busy() const { return outgoingSession() || otherSessionExists(); }
    // The outgoing start that is pending (none once it is over); the coordinator's busy rule and its
    // dispose see it.
    virtual void setPendingStart(const std::optional<CancelToken> &) {}
    // Replaces the outgoing slot (none empties it); lastEnded, when given, becomes lastEndedOutgoing
    // (reason, session id). One published change.
    virtual void publishOutgoing(std::optional<OutgoingWebcamSession> session,
                                 std::optional<std::pair<QString, QString>> lastEnded = std::nullopt) = 0;
    virtual void updateLiveKeepAwake() = 0;
    // (reason, session id) of the last outgoing session that was cleared.
    virtual std::optional<std::pair<QString, QString>> lastEndedOutgoing() const = 0;
    // The incoming session's reaction to a network change (the capture side's interruption).
    virtual void interruptIncomingOnNetworkChange() {}
};

// The controller side of the session coordinator: opens a session on a paired capture device, keeps it in
// step with the states the device pushes or that polls read, sends commands one after another, notices
// connection loss and ends the session. Everything runs on the event loop; every handler re-reads the
// outgoing slot after each await and acts only while it still holds its session.
class OutgoingSessions : public QObject {
    Q_OBJECT
public:
    OutgoingSessions(AppContainer &container, OutgoingSlotHost &slot, QObject *parent = nullptr);
    // Cancels a pending start and disposes the runtime of the outgoing session.
    ~OutgoingSessions() override;
    // The container's provider: over the session coordinator's outgoing slot.
    static std::unique_ptr<OutgoingSessions> create(AppContainer &container);
    // The routes the capture device pushes to; made by create.
    ControllerRoutes &routes() const { return *routes_; }

    // Limits, named so tests and the coordinator see them.
    struct Limits {
        std::chrono::milliseconds start{30000};
        std::chrono::milliseconds negotiation{20000};
        std::chrono::milliseconds reconnect{30000};
        std::chrono::milliseconds poll{2000};
        std::chrono::milliseconds stats{2000};
        std::chrono::milliseconds startupCleanup{5000};
        std::chrono::milliseconds endDelete{10000};
        std::chrono::milliseconds command{90000};
        std::chrono::milliseconds pollReply{30000};
    };
    Limits &limits() { return limits_; }

    // ---- Opening -------------------------------------------------------------------------------------
    QCoro::Task<OutgoingWebcamSession> startOutgoingSession(Device device, CancelToken cancel);
    FavoriteDevice requirePairedDevice(const Device &device) const;
    PreviewRequestDto previewRequestFromSettings(bool highQuality,
                                                 std::optional<WebcamPreviewCodec> codec = {},
                                                 std::optional<WebcamFrameRate> frameRate = {}) const;
    QCoro::Task<CapabilitiesDto> fetchCapabilities(Device device, CancelToken cancel);
    const std::optional<CancelToken> &pendingStartToken() const { return pendingStartToken_; }
    bool statePollInFlight() const { return statePollInFlight_; }

    // ---- Commands ------------------------------------------------------------------------------------
    QCoro::Task<CommandResultDto> sendStopVideo();
    QCoro::Task<CommandResultDto> sendPreviewQuality(bool highQuality);
    QCoro::Task<CommandResultDto> sendSelectCamera(QString cameraId);
    QCoro::Task<CommandResultDto> sendTakePhoto(CaptureQuality quality);
    QCoro::Task<CommandResultDto> sendStartVideo(CaptureQuality quality);
    QCoro::Task<CommandResultDto> sendCommand(CommandRequestDto command);
    OutgoingWebcamSession requirePreviewingSession() const;

    // ---- States, candidates, connection --------------------------------------------------------------
    // Applies a state of the outgoing session when it is newer than the last applied one (or the same
    // revision with another recordingElapsedMs); ignores any other. True when applied.
    bool applyRemoteSessionState(const WebcamSessionStateDto &state);
    // The capture device's candidates: queued until the answer is applied (at most 128 queued, not counted
    // as applied), then handed to the peer connection (at most 128 in all); a batch past a bound is
    // refused whole with 413 "rate-limited".
    QCoro::Task<> addRemoteCandidates(IceCandidateBatchDto batch);
    // Once the answer is applied: hands the queued candidates to the peer connection, as many as the bound
    // still leaves room for (batches pushed since the answer may have taken part of it).
    QCoro::Task<> applyQueuedRemoteCandidates();
    void markArtifactHandled(const QString &artifactId);
    std::optional<QString> outgoingCameraNameFor(const QString &artifactId) const;
    void onOutgoingConnectionState(const QString &sessionId, PeerConnectionState state);
    void onOutgoingConnectionInterrupted(const QString &sessionId);
    // The peer connection's remote track: shown by the session's renderer; a failure to attach it is logged
    // and ignored.
    void onOutgoingTrack(const QString &sessionId, const std::shared_ptr<VideoTrack> &track,
                         const std::shared_ptr<MediaStream> &stream);
    // Polls the capture device's state every poll interval, one poll at a time.
    void startStatePolling(const QString &sessionId);

    // ---- Ending --------------------------------------------------------------------------------------
    struct EndOptions {
        QString reason = QStringLiteral("session-ended");
        bool rescan = true;
        bool sendDelete = false;
        bool dropTransfers = false;
    };
    QCoro::Task<> endOutgoingSession(EndOptions options);
    void clearOutgoingSession(const QString &sessionId, bool dropTransfers,
                              const QString &reason = QStringLiteral("session-ended"));
    static QCoro::Task<> disposeOutgoingRuntime(std::shared_ptr<OutgoingSessionRuntime> runtime);
    QCoro::Task<bool> stopRemoteSession(QString sessionId);
    // The coordinator's dispose: cancels a pending start and starts the disposal of the runtime.
    void dispose();

    // ---- For the page --------------------------------------------------------------------------------
    void openArtifact(const std::optional<QString> &artifactId);
    void setPreviewMirrored(bool mirrored);
    QCoro::Task<ArtifactTransferCancelResult> cancelOutgoingArtifact(QString artifactId);
    QCoro::Task<> failLocalRecord(QString recordId, QString code);

    // ---- Lifecycle and network hooks -----------------------------------------------------------------
    void interruptOutgoingOnPause();
    QCoro::Task<> resumeSessionsOnForeground();
    void interruptSessionsOnNetworkChange();

    // ---- Requests to the capture device --------------------------------------------------------------
    // One request of the session: the pairing headers (with the bearer token when given), pinned to the
    // device's fingerprint on the connection that carries it. A reply that is not a success fails with
    // PeerReplyError; a cancel by the token with RequestCanceledError.
    struct CaptureRequest {
        QByteArray method;
        QString path;
        std::optional<Json> body{};
        std::optional<QString> bearer{};
        std::optional<CancelToken> cancel{};
    };
    QCoro::Task<PeerResponse> requestCapture(PeerHttpClient &client, Device device, QString pairId,
                                             CaptureRequest request);

    static QString candidatesPath(const QString &sessionId);
    static QString commandsPath(const QString &sessionId);

private:
    QCoro::Task<OutgoingWebcamSession> connectOutgoingSession(Device device, CancelToken cancel);
    QCoro::Task<> failStart(std::exception_ptr error, QString sessionId,
                            std::shared_ptr<OutgoingSessionRuntime> runtime, bool sendDelete, Device device,
                            QString pairId, QString token, std::optional<ArtifactTransferLeaseId> lease);
    bool holds(const QString &sessionId) const;
    // Publishes the outgoing session when the slot still holds it.
    void update(const QString &sessionId, const OutgoingWebcamSession::Changes &changes);
    QCoro::Task<CommandResultDto> sendCommandNow(CommandRequestDto command);
    QCoro::Task<CommandResultDto> sendCaptureCommand(WebcamCommandName command, RecordKind kind,
                                                     CaptureQuality quality);
    CommandRequestDto newCommand(const OutgoingWebcamSession &session, WebcamCommandName name) const;
    QCoro::Task<> pollState(QString sessionId);
    void startRxStats(const QString &sessionId);
    QCoro::Task<> collectRxStats(QString sessionId, std::shared_ptr<OutgoingSessionRuntime> runtime);
    // The "profile" event of the preview trace, at most every 5 s of trace time.
    static void emitRxProfile(OutgoingSessionRuntime &runtime, const QList<RtcStatsReport> &reports);
    void armNegotiationTimer(const QString &sessionId);
    // Ends the session with "reconnect-timeout" (and a DELETE) unless it is connected again within the limit.
    void armReconnectTimer(const QString &sessionId, OutgoingSessionRuntime &runtime);
    QCoro::Task<> flushQueuedCandidates(CancelToken cancel);
    QCoro::Task<> postLocalCandidates(QList<IceCandidateDto> candidates, std::optional<CancelToken> cancel);
    void onOutgoingIceCandidate(const QString &sessionId, const IceCandidate &candidate);
    void onOutgoingRendererFrame(const QString &sessionId, bool firstFrame);
    QCoro::Task<> syncRecordsFromSessionState(WebcamSessionStateDto state);
    QCoro::Task<> syncRecordFromArtifact(SessionArtifactDto artifact);
    QCoro::Task<> deleteRemoteSession(Device device, QString pairId, QString sessionId, QString token,
                                      std::chrono::milliseconds limit, QString timeoutReason);
    void startTask(QCoro::Task<> task, const QString &what);
    ArtifactTransferService &transfers() const;
    QCoro::Task<ArtifactTransferCancelResult> cancelReceivedArtifact(QString sessionId, QString artifactId);
    PeerHttpClient &quickClient() const;
    PeerHttpClient &longClient() const;

    AppContainer &container_;
    OutgoingSlotHost &slot_;
    std::unique_ptr<OutgoingSlotHost> ownedSlot_;
    std::unique_ptr<ControllerRoutes> routes_;
    Limits limits_;
    std::optional<CancelToken> pendingStartToken_;
    bool statePollInFlight_ = false;
    SerialRunner commandChain_;
};
