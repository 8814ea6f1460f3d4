#pragma once

#include "core/completer.h"
#include "core/model/capture_quality.h"
#include "core/model/favorite_device.h"
#include "core/model/record_kind.h"
#include "core/notifier.h"
#include "core/serial_runner.h"
#include "webcam/media/capture_sizes.h"
#include "webcam/media/peer_connection.h"
#include "webcam/protocol/session_setup_records.h"
#include "webcam/session/incoming_session_runtime.h"
#include "webcam/session/local_session_runtime.h"
#include "webcam/session/webcam_sessions_state.h"

#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
struct ArtifactTransferLeaseId;
class MediaEngine;
struct CaptureEvent;
struct CameraInfo;
struct NativeCameraProfile;

// Owns every webcam session of this device for the app's lifetime: at most one outgoing, incoming or
// local session at a time. On the capture side it is the one writer of the incoming session's state:
// every change raises the revision by one and is pushed to the controller.
class WebcamSessionCoordinator : public StateNotifier<WebcamSessionsState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds reconnectLimit{30000};
    static constexpr std::chrono::milliseconds startupLimit{20000};
    static constexpr std::chrono::milliseconds statsPeriod{5000};
    static constexpr std::chrono::milliseconds controllerRequestLimit{30000};
    static constexpr int maxRemoteCandidates = 128;
    static constexpr int maxOfferedCameras = 32;
    static constexpr int candidatePostBatch = 64;

    // Limits that tests may shorten; read when a timer is armed.
    struct Limits {
        std::chrono::milliseconds reconnect{reconnectLimit};
        std::chrono::milliseconds controllerRequest{controllerRequestLimit};
    };
    Limits &limits() { return limits_; }

    explicit WebcamSessionCoordinator(AppContainer &container, QObject *parent = nullptr);
    // disposeWebcamSessions.
    ~WebcamSessionCoordinator() override;
    // webcamSessionsProvider.
    static std::unique_ptr<WebcamSessionCoordinator> create(AppContainer &container);

    AppContainer &container() const { return container_; }

    // --- Coordinator fields ---
    bool statePollInFlight = false;
    // The outgoing start in progress; completing it (with the reason) cancels that start.
    std::optional<Completer<QString>> pendingStartToken;
    // The controller's commands run one after another on it.
    SerialRunner commandChain;
    // The last takePhoto and selectCamera that passed their rate checks; span sessions.
    std::optional<UtcTime> lastPhotoAt;
    std::optional<UtcTime> lastCameraSwitchAt;

    // --- Busy rule ---
    // A session, a pending outgoing start, or an incoming create still opening its camera.
    bool isBusy() const;
    // 409 "webcam-busy" when busy.
    void requireNotBusy() const;

    // --- The incoming session's state ---
    const std::optional<IncomingWebcamSession> &incoming() const { return state().incoming; }
    // The incoming session when it has this id and its runtime is alive.
    const IncomingWebcamSession *liveIncoming(const QString &sessionId) const;
    // Stores a changed copy of the incoming session and publishes; no revision change, nothing pushed.
    void storeIncomingSession(IncomingWebcamSession session);
    // 404 "session-not-found" without an incoming session; revision + 1, stored and pushed.
    void updateIncomingState(const std::function<WebcamSessionStateDto(WebcamSessionStateDto)> &change);
    // Nothing without an incoming session; 409 "invalid-session-state" for a revision not above the stored
    // one (checkRevision); pushes when asked.
    void publishIncomingState(WebcamSessionStateDto state, bool checkRevision = true, bool push = true);
    void updateIncomingArtifact(const QString &artifactId,
                                const std::function<SessionArtifactDto(SessionArtifactDto)> &change);
    void replaceIncomingArtifacts(QList<SessionArtifactDto> artifacts);
    // PUTs the stored state to the controller; a failure counts as an interruption. Never fails.
    QCoro::Task<> pushIncomingState();
    void onIncomingConnectionInterrupted(const QString &sessionId);
    void onIncomingPeerState(const QString &sessionId, PeerConnectionState connectionState);
    void onIncomingStartupTimeout(const QString &sessionId);
    void onIncomingReconnectTimeout(const QString &sessionId);
    // "webcam-live" held exactly while a slot is filled.
    void updateLiveKeepAwake();
    // Publishes a change of the slots; the controller side fills and empties the outgoing one with it.
    void updateSessions(const WebcamSessionsState::Changes &changes) { setState(state().copyWith(changes)); }

    // --- Opening (capture side) ---
    QCoro::Task<CreateSessionResponseDto> createIncomingSession(FavoriteDevice pairedDevice,
                                                                CreateSessionRequestDto request,
                                                                QString clientAddress);
    // 404 "session-not-found" unless the incoming slot holds this session; 413 "rate-limited" when the
    // batch would take the session past maxRemoteCandidates.
    QCoro::Task<> addIncomingCandidates(QString sessionId, IceCandidateBatchDto batch);
    void onIncomingLocalCandidate(const QString &sessionId, const IceCandidate &candidate);
    QCoro::Task<> flushIncomingCandidates();
    QCoro::Task<> postCandidatesToController(QList<IceCandidateDto> candidates);
    void onIncomingCaptureEvent(const QString &sessionId, const CaptureEvent &event);
    // The preview size after the profile, from the binding's profile fitted into the box, fps 1..30.
    static FrameSize applyCaptureProfile(CameraRegistry &registry, CaptureBinding &binding, int fps,
                                         int maxWidth, int maxHeight);

    // --- What the routes read ---
    QCoro::Task<CapabilitiesDto> describeCapabilities(FavoriteDevice pairedDevice);
    // 404 "session-not-found" unless the incoming session has this id.
    WebcamSessionStateDto incomingStateFor(const QString &sessionId) const;
    void resumeIfReconnected();

    // --- Ending ---
    // Completes when the session is gone; never fails. A second end while one runs waits for it.
    QCoro::Task<> endIncomingSession(bool notify, QString reason = QStringLiteral("session-ended"),
                                     std::optional<QString> error = std::nullopt, bool rescan = true);
    void windDownIncomingSession();
    // Runs once per runtime; a later call waits for the first. Touches nothing but the runtime.
    static QCoro::Task<> disposeIncomingRuntime(std::shared_ptr<IncomingSessionRuntime> runtime);
    // Quiet removal of a session that never came up. endTransfers: also end the session id's transfers.
    QCoro::Task<> clearIncomingSession(QString sessionId, bool endTransfers = true);

    // --- Unpairing ---
    // Ends what this device still does with the peer before it leaves the paired list: its incoming
    // session, the outgoing session to it and its transfers, one step after another. Never fails: a failing
    // step is logged and the next one runs.
    QCoro::Task<> endSessionsOfUnpairedDevice(FavoriteDevice favourite);
    // The three steps of endSessionsOfUnpairedDevice, each for the favourite and each doing nothing when it
    // does not apply.
    struct UnpairSteps {
        std::function<QCoro::Task<>(FavoriteDevice)> incoming;
        std::function<QCoro::Task<>(FavoriteDevice)> outgoing;
        std::function<QCoro::Task<>(FavoriteDevice)> transfers;
    };
    // Seam: the steps unpairing runs (the real ones by default).
    const UnpairSteps &unpairSteps() const { return unpairSteps_; }
    void setUnpairSteps(UnpairSteps steps) { unpairSteps_ = std::move(steps); }

    // --- Preview watchdog and statistics (capture side) ---
    void startEncoderWatchdog(const QString &sessionId,
                              const std::shared_ptr<IncomingSessionRuntime> &runtime);
    QCoro::Task<> checkEncoderHealth(QString sessionId, std::shared_ptr<IncomingSessionRuntime> runtime);
    void markPreviewFlowing(const QString &sessionId);
    void startTxStatsLogging(const QString &sessionId,
                             const std::shared_ptr<IncomingSessionRuntime> &runtime);
    QCoro::Task<> logTxStats(QString sessionId, std::shared_ptr<IncomingSessionRuntime> runtime);

    // --- Local session ---
    const std::optional<LocalWebcamSession> &local() const { return state().local; }
    // Opens this computer's camera in the local slot: 403 "capture-device-required" off a capture
    // computer, 409 "webcam-busy" with another session, 422 "camera-unavailable" without a camera.
    QCoro::Task<LocalWebcamSession> startLocalSession();
    // 404 "session-not-found" without a local session; 409 "session-not-ready" while it starts or without
    // an open camera.
    LocalWebcamSession requireReadyLocalSession() const;
    QCoro::Task<> takeLocalPhoto(CaptureQuality quality);
    QCoro::Task<> startLocalRecording(CaptureQuality quality);
    // 409 "recording-not-active" unless a recording runs.
    QCoro::Task<> finishLocalRecording();
    // Nothing for the open camera or an unknown id; 409 "webcam-busy" while recording. When the new camera
    // cannot be opened the previous one is opened again and the call fails with the new camera's error.
    QCoro::Task<> selectLocalCamera(QString cameraId);
    QCoro::Task<> setLocalPreviewQuality(bool highQuality);
    void setLocalPreviewMirrored(bool mirrored);
    // 404 "artifact-not-found" for an id not captured in this session; none closes the record.
    void openLocalRecord(const std::optional<QString> &recordId);
    // Finishes a running recording (its failure is ignored), then clears the session. Never fails. A second
    // call while one runs completes with it.
    QCoro::Task<> endLocalSession();
    // Only while the local slot holds that session: empties it and releases its runtime.
    QCoro::Task<> clearLocalSession(QString sessionId);
    // Runs once per runtime; a later call waits for the first. Touches nothing but the runtime.
    static QCoro::Task<> disposeLocalRuntime(std::shared_ptr<LocalSessionRuntime> runtime);
    // The 250 ms tick of a running local recording; finishes it at 30 minutes.
    void tickLocalRecording(const QString &sessionId);

    // --- Tray ---
    // Finishes the incoming session's recording; 409 "recording-not-active" when nothing records.
    QCoro::Task<> stopIncomingRecording();

    // Seam: the forced quick scan after an end (the scan service by default).
    void setQuickScan(std::function<void()> scan) { quickScan_ = std::move(scan); }

private:
    QCoro::Task<CreateSessionResponseDto> openIncomingSession(FavoriteDevice pairedDevice,
                                                              CreateSessionRequestDto request,
                                                              QString clientAddress,
                                                              std::shared_ptr<IncomingSessionRuntime> runtime,
                                                              std::optional<ArtifactTransferLeaseId> &lease);
    // A PUT or POST to the session's controller; a failure counts as an interruption. Never fails.
    QCoro::Task<> sendToController(IncomingWebcamSession session, QByteArray method, QString path,
                                   QByteArray body);
    // Queued while the offer is not in place, else handed to the peer connection.
    static QCoro::Task<> addRemoteCandidate(std::shared_ptr<IncomingSessionRuntime> runtime,
                                            IceCandidateDto candidate);
    static QCoro::Task<bool> applyRemoteCandidate(std::shared_ptr<IncomingSessionRuntime> runtime,
                                                  IceCandidateDto candidate);
    QCoro::Task<> runIncomingEnd(QString sessionId, bool notify, QString reason, std::optional<QString> error,
                                 bool rescan);
    void armReconnectTimer(const QString &sessionId, IncomingSessionRuntime &runtime);
    UnpairSteps realUnpairSteps();
    void disposeRuntimesOnExit();
    // Publishes a change of the local session while the slot holds the one with sessionId; false when not.
    bool updateLocalSession(const QString &sessionId, const LocalWebcamSession::Changes &changes);
    bool holdsLocal(const QString &sessionId) const;
    QCoro::Task<> runLocalEnd(QString sessionId);
    QCoro::Task<LocalWebcamSession> openLocalSession(std::shared_ptr<LocalSessionRuntime> runtime,
                                                     QString sessionId);
    void onLocalCaptureEvent(const QString &sessionId, const CaptureEvent &event);
    void addLocalCapturedRecord(const QString &sessionId, const QString &recordId);
    void resetLocalRecording(const QString &sessionId);
    // Opens the camera the session had before a failed switch; its failures leave the session without a
    // camera and say so in errorCode.
    QCoro::Task<> restoreLocalCamera(QString sessionId, std::shared_ptr<LocalSessionRuntime> runtime,
                                     std::optional<QString> previousId, std::optional<QString> previousName,
                                     std::optional<NativeCameraProfile> previousProfile);
    QCoro::Task<> commitLocalCapture(QString recordId, UtcTime capturedAt, RecordKind kind,
                                     CaptureResult result);

    AppContainer &container_;
    Limits limits_;
    std::function<void()> quickScan_;
    UnpairSteps unpairSteps_;
    // An incoming create between its busy check and storing its session (or failing).
    bool incomingCreatePending_ = false;
    // The end that runs for the incoming session (its id and completion).
    std::optional<std::pair<QString, Completer<>>> incomingEnd_;
    // The end that runs for the local session.
    std::optional<std::pair<QString, Completer<>>> localEnd_;
};

// Paths and addresses of the session exchanges.
QString sessionPath(const QString &sessionId);
QString controllerSessionPath(const QString &sessionId);
QString controllerStatePath(const QString &sessionId);
QString controllerCandidatesPath(const QString &sessionId);
QUrl httpsUri(const QString &host, qint64 port, const QString &path);

// The camera entry offered to the controller; sizes of cameras that are not open come from openProfile.
CameraDto buildCameraDto(const CameraInfo &camera, const NativeCameraProfile &openProfile,
                         const QString &protocolId, bool isOpen);
// The label without control characters, at most 128 code points; the generic name when nothing is left.
QString cameraDisplayName(const QString &label);
SessionPermissionsDto permissionsOf(const FavoriteDevice &pairedDevice);
