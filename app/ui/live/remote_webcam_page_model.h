#pragma once

#include "core/cancel_token.h"
#include "core/completer.h"
#include "core/model/device.h"
#include "core/model/favorite_device.h"
#include "ui/live/live_page_model.h"
#include "webcam/session/outgoing_webcam_session.h"

#include <QVariant>
#include <optional>

class PersistenceService;
class WebcamSessionCoordinator;
class OutgoingSessions;
struct CaptureChipData;

// The page on which this device watches and drives a paired computer's webcam: it starts or adopts the one
// outgoing session of that computer, shows its preview, status and captures, sends its commands, and closes
// itself when the session cannot start or ends, with the code the webcam tab shows (a QString popped as
// the route's value; none when the user closed it).
class RemoteWebcamPageModel : public LivePageModel {
    Q_OBJECT
    QML_ELEMENT
    // The paired record (FavoriteDevice) and the same computer as the nearby list sees it now (Device);
    // set once by the page's QML.
    Q_PROPERTY(QVariant paired READ pairedValue WRITE setPaired NOTIFY devicesChanged)
    Q_PROPERTY(QVariant target READ targetValue WRITE setTarget NOTIFY devicesChanged)

public:
    explicit RemoteWebcamPageModel(QObject *parent = nullptr);
    ~RemoteWebcamPageModel() override;

    QVariant pairedValue() const { return QVariant::fromValue(paired_); }
    QVariant targetValue() const { return QVariant::fromValue(target_); }
    void setPaired(const QVariant &paired);
    void setTarget(const QVariant &target);

    void takePhoto() override;
    void startRecording() override;
    void stopRecording() override;
    void toggleQuality() override;
    void toggleMirror() override;
    void tryAgain() override;

    // Starts or adopts the session; also "Try again".
    QCoro::Task<> connectRemoteWebcam();
    QCoro::Task<bool> confirmClosePage() override;

    // The status text of a session: its own connection and phase.
    static QString remotePhaseText(const OutgoingWebcamSession &session, const QString &deviceName);
    // The viewer's choices for a peer: per peer only for a fingerprint of 40 lower-case hexadecimal
    // characters, else the global ones (which this page never writes).
    struct PeerPreferences {
        bool highQuality = false;
        bool mirrored = true;
    };
    static PeerPreferences readPeerPreferences(const PersistenceService &store, const QString &fingerprint);
    static void storePeerHighQuality(PersistenceService &store, const QString &fingerprint, bool value);
    static void storePeerMirror(PersistenceService &store, const QString &fingerprint, bool value);

Q_SIGNALS:
    void devicesChanged();

protected:
    bool hasSession() const override { return pageSession() != nullptr; }
    QList<QString> captureIds() const override;
    std::optional<QString> openedCaptureId() const override;
    std::optional<QString> recordingId() const override;
    WebcamRecordingState recordingState() const override;
    void openCapture(const std::optional<QString> &id) override;
    QCoro::Task<> stopRecordingCommand() override;
    QList<std::pair<QString, QString>> cameraChoices() const override;
    std::optional<QString> selectedCameraChoice() const override;
    QCoro::Task<> switchCamera(QString cameraId) override;
    VideoRenderer *sessionRenderer() const override;
    QString fallbackCode() const override { return QStringLiteral("ice-failed"); }
    void startSession() override;
    void captureNotReady(const QString &id, const std::optional<RecordEntry> &record) override;
    void rebuild() override;
    void disposeSession() override;

private:
    WebcamSessionCoordinator &coordinator() const;
    OutgoingSessions &sessions() const;
    // The coordinator's outgoing session when it is the target's; null otherwise.
    const OutgoingWebcamSession *pageSession() const;
    QString deviceName() const;
    bool live() const { return shown() && !closed; }

    void closeRemoteWebcamPage(const std::optional<QString> &code = std::nullopt);
    // Why the page's session ended, once it has; none while it stands.
    std::optional<QString> endReason(const OutgoingWebcamSession *session) const;
    void handleRemoteSessionEnded(const OutgoingWebcamSession *session);
    QCoro::Task<> finishEndedSession(std::optional<QString> code);
    void syncPeerPreferences(const OutgoingWebcamSession &session);
    bool isRemoteCaptureBusy(const OutgoingWebcamSession &session) const;
    QList<CaptureQuality> offeredQualities(const OutgoingWebcamSession &session, RecordKind kind) const;
    // Takes a photo or starts a video with the wanted quality, from the live preview.
    QCoro::Task<> sendCapture(RecordKind kind);
    QCoro::Task<> sendCaptureCommand(RecordKind kind, CaptureQuality quality);
    QCoro::Task<> changeQuality(bool value);
    QCoro::Task<> cancelTransfer(QString id);
    QCoro::Task<bool> stopSession(QString id);

    void rebuildLiveArea(const OutgoingWebcamSession *session);
    void rebuildControls(const OutgoingWebcamSession *session);
    void rebuildStrip(const OutgoingWebcamSession *session);
    CaptureChipData chipOf(const OutgoingWebcamSession &session, const QString &id) const;

    FavoriteDevice paired_;
    Device target_;

    std::optional<QString> syncedSessionId;
    std::optional<QString> syncedCameraId;
    bool connecting = true;
    bool closing = false;
    bool prefSyncScheduled = false;
    bool ended = false;
    std::optional<QString> sessionId;
    std::optional<CancelToken> startCancelToken;
    bool closed = false;
    // The stop that the close confirmation runs: another end of the session (disposal) waits for it.
    std::optional<Completer<>> stopping;
    CaptureStripModel *strip_ = nullptr;
};
