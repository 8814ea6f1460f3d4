/*
 * Drives the page that shows a paired device's webcam: it starts or adopts an outgoing session,
 * sends capture and camera commands, and closes the page when the session ends. A change in the
 * coordinator or the records requests a rebuild, which copies the session into the LiveViewState.
 * Commands go out through OutgoingSessions, and their effect on the session comes back along that
 * same path. Coroutines can outlive the page, so those that touch its members after a wait check a
 * QPointer first. The fields sessionId, startCancelToken, closing, ended and closed decide which
 * steps may still run.
 */
#include "ui/live/remote_webcam_page_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/persistence_service.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "ui/common/record_texts.h"
#include "ui/common/snack_bars.h"
#include "ui/live/capture_strip_model.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/live_record_view.h"
#include "ui/shell/navigator.h"
#include "ui/webcam/webcam_error_message.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// Start failures that close the page and leave their message to the webcam tab.
bool closesPage(const QString &code) {
    // Codes outside this list stay on the page as startError with the try-again controls, for
    // example connection-timeout from a device that still answers the probe.
    static const QStringList codes{
        QStringLiteral("unpaired-devices"),         QStringLiteral("view-webcam-not-allowed"),
        QStringLiteral("camera-permission-denied"), QStringLiteral("capture-device-required"),
        QStringLiteral("device-offline"),           QStringLiteral("connection-untrusted")};
    return codes.contains(code);
}

// The page's result for the reason its session ended; none closes it without one.
std::optional<QString> endedResultCode(const QString &reason) {
    if (reason == QLatin1String("reconnect-timeout"))
        return QStringLiteral("connection-lost");
    if (reason == QLatin1String("negotiation-timeout"))
        return QStringLiteral("preview-negotiation-failed");
    if (reason == QLatin1String("unpaired"))
        return QStringLiteral("unpaired-devices");
    // Other reasons, session-ended among them, close the page without a code, so the opener gets
    // no result.
    return std::nullopt;
}

// Returns a pointer into the session's own list, or null for an unknown id; it is valid only as
// long as that session object is left unchanged.
const SessionArtifactDto *artifactOf(const OutgoingWebcamSession &session, const QString &id) {
    for (const SessionArtifactDto &artifact : session.remoteState.artifacts)
        if (artifact.artifactId == id)
            return &artifact;
    return nullptr;
}

bool isTransferStatus(WebcamArtifactStatus status) {
    return status == WebcamArtifactStatus::awaitingTransfer || status == WebcamArtifactStatus::transferring;
}

// Ends the page's session once the stop under way (if any) is over, unless that stop ended it.
QCoro::Task<> endAfterStop(std::optional<Completer<>> stopping,
                           QPointer<WebcamSessionCoordinator> coordinator,
                           QPointer<OutgoingSessions> sessions, QString sessionId) {
    if (stopping)
        co_await *stopping;
    if (!coordinator || !sessions)
        co_return;
    // The state is read only after the wait. By then the session may be gone or another one may
    // have taken its place, and ending that one would cut off a different page.
    const auto &outgoing = coordinator->state().outgoing;
    if (!outgoing || outgoing->sessionId != sessionId)
        co_return;
    co_await sessions->endOutgoingSession({.sendDelete = true});
}

bool routeOnStack(const Navigator &navigator, int routeId) {
    for (int row = 0; row < navigator.rowCount(); ++row)
        if (navigator.data(navigator.index(row), Navigator::RouteIdRole).toInt() == routeId)
            return true;
    return false;
}

} // namespace

RemoteWebcamPageModel::RemoteWebcamPageModel(QObject *parent) : LivePageModel(parent) {
    strip_ = new CaptureStripModel(this);
    // Without a container there is nothing to listen to, and pageSession() then reports no
    // session, so the model stays idle.
    if (!container())
        return;
    // The page rebuilds from the sessions and the records; a transfer's progress touches only its chip.
    connect(&coordinator(), &Notifier::changed, this, [this] { requestRebuild(); });
    connect(&container()->get<RecordsNotifier>(), &Notifier::changed, this, [this] { requestRebuild(); });
    connect(&container()->get<TransferProgressNotifier>(), &Notifier::changed, this, [this] {
        // Progress arrives often, so this path skips requestRebuild and refreshes only the strip,
        // with a session looked up anew.
        if (shown())
            rebuildStrip(pageSession());
    });
}

RemoteWebcamPageModel::~RemoteWebcamPageModel() {
    // Called here because a virtual call made from the base destructor would no longer reach this
    // class's disposeSession().
    dispose();
}

// A variant that holds no FavoriteDevice yields a default-constructed one. Both device setters
// share one change signal.
void RemoteWebcamPageModel::setPaired(const QVariant &paired) {
    paired_ = paired.value<FavoriteDevice>();
    Q_EMIT devicesChanged();
}

// The fingerprint of this device decides which outgoing session belongs to the page, so it has to
// be set before the session starts.
void RemoteWebcamPageModel::setTarget(const QVariant &target) {
    target_ = target.value<Device>();
    Q_EMIT devicesChanged();
}

// Dereferences the container unchecked; callers must know that there is one, as pageSession()
// makes sure before it calls this.
WebcamSessionCoordinator &RemoteWebcamPageModel::coordinator() const {
    return container()->get<WebcamSessionCoordinator>();
}

OutgoingSessions &RemoteWebcamPageModel::sessions() const {
    return container()->get<OutgoingSessions>();
}

// Gives the coordinator's outgoing session only if it goes to this page's target, otherwise null.
// The pointer leads into the coordinator's state, so it must not be kept across a co_await or a
// call that changes the session; look it up again afterwards.
const OutgoingWebcamSession *RemoteWebcamPageModel::pageSession() const {
    if (!container())
        return nullptr;
    const auto &outgoing = coordinator().state().outgoing;
    return outgoing && outgoing->device.fingerprint == target_.fingerprint ? &*outgoing : nullptr;
}

// A name the user has edited wins over the alias that came with the device.
QString RemoteWebcamPageModel::deviceName() const {
    return isolatePeerText(paired_.editedAlias.value_or(paired_.alias));
}

// ---- Starting ---------------------------------------------------------------------------------------------

void RemoteWebcamPageModel::startSession() {
    detach(connectRemoteWebcam(), QStringLiteral("Connecting to a webcam"));
}

void RemoteWebcamPageModel::tryAgain() {
    detach(connectRemoteWebcam(), QStringLiteral("Connecting to a webcam"));
}

// Works in three parts: take over or refuse an existing session, start a new one under a cancel
// token, then turn a failure into a closed page or an error on the page. A held startCancelToken
// means that a start is under way, so repeated taps on try again return here at once.
QCoro::Task<> RemoteWebcamPageModel::connectRemoteWebcam() {
    if (!live() || startCancelToken)
        co_return;
    // The coordinator holds at most one outgoing session. One to this same device is adopted
    // without a new start; one to another device is left alone, and the page shows webcam-busy.
    if (const auto &outgoing = coordinator().state().outgoing) {
        if (outgoing->device.fingerprint == target_.fingerprint) {
            sessionId = outgoing->sessionId;
            startError.reset();
        } else {
            startError = QStringLiteral("webcam-busy");
        }
        connecting = false;
        requestRebuild();
        co_return;
    }
    connecting = true;
    startError.reset();
    requestRebuild();
    // The member copy lets closing and disposal cancel the start, while the local copy lets this
    // run recognise its own token at the end.
    const CancelToken token;
    startCancelToken = token;

    QPointer<RemoteWebcamPageModel> self(this);
    OutgoingSessions &outgoing = sessions();
    // Copied into the coroutine frame, because target_ can change or vanish with the page while
    // the start is awaited.
    const Device target = target_;
    // C++ does not allow co_await inside a catch handler, so the handlers only note what failed
    // and the probe and the page's reaction follow below.
    std::optional<QString> failedCode;
    bool failedOtherwise = false;
    try {
        const OutgoingWebcamSession started = co_await outgoing.startOutgoingSession(target, token);
        if (self && self->live())
            self->sessionId = started.sessionId;
    } catch (const WebcamProtocolError &error) {
        failedCode = error.code();
    } catch (...) {
        uiLog().warning(QStringLiteral("Starting the webcam session failed"),
                        errorText(std::current_exception()));
        failedOtherwise = true;
    }
    // These two codes do not tell whether the device is gone or just refused to connect, so it is
    // probed once. If it answers, the code stays and the page offers another try. If it does not,
    // or the probe throws, the code becomes device-offline, which is one that closes the page.
    if (failedCode && (*failedCode == QLatin1String("connection-failed") ||
                       *failedCode == QLatin1String("connection-timeout"))) {
        if (self && self->live()) {
            NearbyDevicesNotifier &nearby = container()->get<NearbyDevicesNotifier>();
            bool reachable = false;
            try {
                reachable = co_await nearby.reprobeDevice(target);
            } catch (...) {
                uiLog().warning(QStringLiteral("Probing the webcam's device failed"),
                                errorText(std::current_exception()));
            }
            if (!reachable)
                failedCode = QStringLiteral("device-offline");
        }
    }
    if (!self)
        co_return;
    if (self->live()) {
        // A cancelled start is not an error to show: it neither closes the page nor sets
        // startError.
        if (failedCode && *failedCode != QLatin1String("startup-canceled")) {
            if (closesPage(*failedCode)) {
                closeRemoteWebcamPage(*failedCode);
            } else {
                startError = *failedCode;
                requestRebuild();
            }
        } else if (failedOtherwise) {
            startError = QStringLiteral("session-start-failed");
            requestRebuild();
        }
    }
    // Cleared before the rebuild is requested, because rebuild() adopts the session's id only
    // while no token is held. The comparison keeps this run from clearing a token that is not its
    // own.
    if (startCancelToken && startCancelToken->sameAs(token))
        startCancelToken.reset();
    if (shown()) {
        connecting = false;
        requestRebuild();
    }
}

// ---- Closing ----------------------------------------------------------------------------------------------

void RemoteWebcamPageModel::closeRemoteWebcamPage(const std::optional<QString> &code) {
    if (!shown() || closed || !container())
        return;
    if (!routeOnStack(container()->get<Navigator>(), routeId()))
        return;
    // Set before the cancel and the pop, so that anything they trigger finds the page closed and
    // does not close it again.
    closed = true;
    if (startCancelToken)
        startCancelToken->cancel(QStringLiteral("Controller closed"));
    // Dialogs above the page go with it.
    popRoute(code ? std::optional<QVariant>(*code) : std::nullopt);
}

// True means the page was closed, or that the stop succeeded although the page went away
// meanwhile. False leaves the page as it is: the user declined, the stop was not confirmed, or
// another close was already under way.
QCoro::Task<bool> RemoteWebcamPageModel::confirmClosePage() {
    if (!shown() || closing || closed)
        co_return false;
    const OutgoingWebcamSession *session = pageSession();
    // With a start still running or no session of its own, there is nothing to ask about. An unset
    // sessionId compares unequal to any id, so this test also makes the dereference below valid.
    if (startCancelToken || !session || session->sessionId != sessionId) {
        closeRemoteWebcamPage();
        co_return true;
    }
    const QString id = *sessionId;
    // Set before the dialog opens: a second close request is then turned away, and
    // handleRemoteSessionEnded holds back, so an end during the question cannot close the page
    // under the dialog.
    closing = true;
    requestRebuild();
    QPointer<RemoteWebcamPageModel> self(this);
    const AppTranslations &texts = currentTranslations();
    const QVariantMap question{
        {QStringLiteral("title"), texts.sessionDialogs().endWebcamSessionQuestion()},
        {QStringLiteral("message"), texts.sessionDialogs().leaveLiveWhileTransferring()}};
    const QString source = QStringLiteral("common/ConfirmDialog.qml");
    const std::optional<QVariant> answer =
        co_await container()->get<Navigator>().push(Navigator::RouteKind::Dialog, source, question);
    if (!self || !self->shown())
        co_return false;
    if (!answer || !answer->toBool()) {
        closing = false;
        requestRebuild();
        co_return false;
    }
    SnackBarMessenger &snacks = container()->get<SnackBarMessenger>();
    const bool stopped = co_await stopSession(id);
    if (!self || !self->shown())
        co_return stopped;
    closing = false;
    requestRebuild();
    // An unconfirmed stop keeps the page open, as the other device's camera may still be running;
    // the user can try to close again.
    if (!stopped) {
        snacks.showErrorSnackBar(currentTranslations().connectionErrors().sessionStopUnconfirmed());
        co_return false;
    }
    // An end that came while the question was open keeps its code: the webcam tab shows it.
    const std::optional<QString> reason = endReason(pageSession());
    // The session is looked up anew, since the pointer from before the dialog and the stop may no
    // longer be valid.
    closeRemoteWebcamPage(reason ? endedResultCode(*reason) : std::nullopt);
    co_return true;
}

QCoro::Task<bool> RemoteWebcamPageModel::stopSession(QString id) {
    // Disposal meanwhile waits for this stop rather than ending the session a second time.
    const Completer<> done;
    stopping = done;
    QPointer<RemoteWebcamPageModel> self(this);
    bool stopped = false;
    try {
        stopped = co_await sessions().stopRemoteSession(id);
    } catch (...) {
        uiLog().warning(QStringLiteral("Stopping the remote session failed"),
                        errorText(std::current_exception()));
    }
    // Withdrawn only if it is still this stop's own completer, so that a later stop keeps the one
    // it has put there.
    if (self && self->stopping && self->stopping->sameAs(done))
        self->stopping.reset();
    // Reached after success and after failure alike, because the exception is caught above. A
    // disposal that waits in endAfterStop on a copy of this completer is therefore released in
    // both cases.
    Completer<> finished = done;
    finished.complete();
    co_return stopped;
}

// Finds out why this page's session ended, or returns nothing while it runs. The coordinator's
// last ended entry is a pair of reason and session id and counts only once the session is no
// longer the current one. For example, the pair (unpaired, s1) with sessionId s1 and no current
// session gives unpaired. A session that is still held but whose remote phase is ended gives
// session-ended.
std::optional<QString> RemoteWebcamPageModel::endReason(const OutgoingWebcamSession *session) const {
    if (!sessionId)
        return std::nullopt;
    const auto &last = coordinator().state().lastEndedOutgoing;
    if (last && last->second == *sessionId && (!session || session->sessionId != *sessionId))
        return last->first;
    if (session && session->sessionId == *sessionId &&
        session->remoteState.phase == WebcamSessionPhase::ended)
        return QStringLiteral("session-ended");
    return std::nullopt;
}

// Called from every rebuild without a start error, so the flags must make it act once. While
// closing is set, confirmClosePage deals with the end itself, and while connecting is set,
// sessionId may still belong to an earlier session.
void RemoteWebcamPageModel::handleRemoteSessionEnded(const OutgoingWebcamSession *session) {
    if (closing || connecting || closed || ended || !sessionId)
        return;
    const std::optional<QString> reason = endReason(session);
    if (!reason)
        return;
    // Set at once rather than in the timer: further rebuilds then schedule nothing, and the
    // current one already draws the page as ended.
    ended = true;
    const std::optional<QString> code = endedResultCode(*reason);
    // Deferred to the event loop because this runs in the middle of rebuild(), which still uses
    // the session pointer that ending the session would invalidate. With this object as context,
    // the timer does not fire once the page is destroyed.
    QTimer::singleShot(0, this, [this, code] {
        detach(finishEndedSession(code), QStringLiteral("Closing an ended session"));
    });
}

QCoro::Task<> RemoteWebcamPageModel::finishEndedSession(std::optional<QString> code) {
    if (!live())
        co_return;
    QPointer<RemoteWebcamPageModel> self(this);
    const auto &outgoing = coordinator().state().outgoing;
    // The session is still held when only its remote phase says ended; it is then ended on this
    // side before the page closes. If the coordinator has already dropped it, only the close
    // remains.
    if (outgoing && sessionId && outgoing->sessionId == *sessionId) {
        const OutgoingSessions::EndOptions defaults;
        co_await sessions().endOutgoingSession(defaults);
    }
    if (self)
        self->closeRemoteWebcamPage(code);
}

void RemoteWebcamPageModel::disposeSession() {
    if (startCancelToken) {
        // The coordinator cleans up a cancelled start itself.
        startCancelToken->cancel(QStringLiteral("Controller closed"));
        return;
    }
    const auto &outgoing = coordinator().state().outgoing;
    // A session that the page never took as its own, or one that has since been replaced, is left
    // running.
    if (!sessionId || !outgoing || outgoing->sessionId != *sessionId)
        return;
    detachTask(endAfterStop(stopping, &coordinator(), &sessions(), *sessionId), uiLog(),
               QStringLiteral("Ending the remote session"));
}

// ---- Preferences ------------------------------------------------------------------------------------------

RemoteWebcamPageModel::PeerPreferences
RemoteWebcamPageModel::readPeerPreferences(const PersistenceService &store, const QString &fingerprint) {
    // A peer without a stored quality falls back to the general setting; the mirror choice is read
    // for the peer alone.
    return {store.peerHighQuality(fingerprint).value_or(store.readHighQuality()),
            store.peerPreviewMirror(fingerprint)};
}

void RemoteWebcamPageModel::storePeerHighQuality(PersistenceService &store, const QString &fingerprint,
                                                 bool value) {
    store.savePeerHighQuality(fingerprint, value);
}

void RemoteWebcamPageModel::storePeerMirror(PersistenceService &store, const QString &fingerprint,
                                            bool value) {
    store.savePeerPreviewMirror(fingerprint, value);
}

// Applies the stored choices for this peer once per session. Every rebuild with a session calls
// it, so it returns early when session and camera are already synced or a run is waiting. The work
// is put off to the event loop, because changing the mirror in the middle of a rebuild would alter
// the session being drawn.
void RemoteWebcamPageModel::syncPeerPreferences(const OutgoingWebcamSession &session) {
    if (prefSyncScheduled ||
        (syncedSessionId == session.sessionId && syncedCameraId == session.remoteState.selectedCameraId))
        return;
    prefSyncScheduled = true;
    QTimer::singleShot(0, this, [this, id = session.sessionId] {
        // Cleared before the checks, so that a run which finds the page hidden or the session
        // replaced does not block the next rebuild from scheduling another.
        prefSyncScheduled = false;
        const OutgoingWebcamSession *current = pageSession();
        if (!shown() || !current || current->sessionId != id)
            return;
        const bool newSession = syncedSessionId != id;
        // Marked first: the mirror change below republishes the session and rebuilds the page.
        syncedSessionId = id;
        syncedCameraId = current->remoteState.selectedCameraId;
        bool wanted = highQuality;
        // Stored choices are read for a new session only. A camera switch just updates the marker,
        // so it cannot undo a quality the user has changed since.
        if (newSession) {
            const PeerPreferences stored =
                readPeerPreferences(container()->persistence(), target_.fingerprint);
            wanted = stored.highQuality;
            sessions().setPreviewMirrored(stored.mirrored);
        }
        if (wanted != highQuality) {
            highQuality = wanted;
            requestRebuild();
        }
    });
}

// ---- Commands ---------------------------------------------------------------------------------------------

QList<CaptureQuality> RemoteWebcamPageModel::offeredQualities(const OutgoingWebcamSession &session,
                                                              RecordKind kind) const {
    QList<CaptureQuality> out;
    for (const CameraDto &camera : session.cameras) {
        if (camera.id != session.remoteState.selectedCameraId)
            continue;
        for (const CaptureQualityProfileDto &profile :
             kind == RecordKind::video ? camera.videoQualities : camera.photoQualities)
            out.append(profile.quality);
        break;
    }
    return out;
}

// Busy means that the camera is in use: a recording that is not idle, or a capture that is
// reserved, being taken or being finalized. A capture that is merely being transferred does not
// count, so the next photo need not wait for the last one to arrive.
bool RemoteWebcamPageModel::isRemoteCaptureBusy(const OutgoingWebcamSession &session) const {
    if (session.remoteState.recordingState != WebcamRecordingState::idle)
        return true;
    for (const SessionArtifactDto &artifact : session.remoteState.artifacts)
        if (artifact.status == WebcamArtifactStatus::reserved ||
            artifact.status == WebcamArtifactStatus::capturing ||
            artifact.status == WebcamArtifactStatus::finalizing)
            return true;
    return false;
}

QCoro::Task<> RemoteWebcamPageModel::sendCapture(RecordKind kind) {
    const OutgoingWebcamSession *session = pageSession();
    if (!shown() || !session)
        co_return;
    // Chosen before backToLive() and the wait, while the session pointer is known to be valid;
    // nothing below reads it again.
    const CaptureQuality quality = chooseCaptureQuality(offeredQualities(*session, kind), highQuality);
    backToLive();
    // The lambda is not a coroutine itself. It calls a member coroutine that copies kind and
    // quality into its own frame, so the running command does not depend on the lambda's captures.
    const std::function<QCoro::Task<>()> send = [this, kind, quality]() {
        return sendCaptureCommand(kind, quality);
    };
    co_await runPageAction(send);
}

QCoro::Task<> RemoteWebcamPageModel::sendCaptureCommand(RecordKind kind, CaptureQuality quality) {
    OutgoingSessions &outgoing = sessions();
    if (kind == RecordKind::video)
        co_await outgoing.sendStartVideo(quality);
    else
        co_await outgoing.sendTakePhoto(quality);
}

void RemoteWebcamPageModel::takePhoto() {
    detach(sendCapture(RecordKind::photo), QStringLiteral("Taking a photo"));
}

void RemoteWebcamPageModel::startRecording() {
    detach(sendCapture(RecordKind::video), QStringLiteral("Starting a recording"));
}

QCoro::Task<> RemoteWebcamPageModel::stopRecordingCommand() {
    co_await sessions().sendStopVideo();
}

void RemoteWebcamPageModel::stopRecording() {
    if (!shown() || !pageSession())
        return;
    const std::function<QCoro::Task<>()> stop = [this]() { return stopRecordingCommand(); };
    detach(runPageAction(stop), QStringLiteral("Stopping a recording"));
}

QCoro::Task<> RemoteWebcamPageModel::switchCamera(QString cameraId) {
    co_await sessions().sendSelectCamera(cameraId);
}

// The new value is kept and stored only after the other device has taken it. If the send throws,
// highQuality and the stored choice stay as they were and still match what the device uses.
QCoro::Task<> RemoteWebcamPageModel::changeQuality(bool value) {
    QPointer<RemoteWebcamPageModel> self(this);
    co_await sessions().sendPreviewQuality(value);
    if (!self || !self->shown())
        co_return;
    highQuality = value;
    requestRebuild();
    storePeerHighQuality(container()->persistence(), target_.fingerprint, value);
}

void RemoteWebcamPageModel::toggleQuality() {
    if (!shown() || !pageSession())
        return;
    // Fixed at the moment of the tap, so a preference sync that runs before the command does not
    // flip its meaning.
    const bool value = !highQuality;
    const std::function<QCoro::Task<>()> change = [this, value]() { return changeQuality(value); };
    detach(runPageAction(change, false), QStringLiteral("Changing the capture quality"));
}

// The mirror applies to this side's view, so it is set directly without waiting for the other
// device, and then stored for the peer. No rebuild is requested, as the changed session is
// republished and brings one.
void RemoteWebcamPageModel::toggleMirror() {
    const OutgoingWebcamSession *session = pageSession();
    if (!shown() || !session)
        return;
    const bool mirrored = !session->previewMirrored;
    sessions().setPreviewMirrored(mirrored);
    storePeerMirror(container()->persistence(), target_.fingerprint, mirrored);
}

// ---- The session's values for the shared mechanics --------------------------------------------------------

QList<QString> RemoteWebcamPageModel::captureIds() const {
    const OutgoingWebcamSession *session = pageSession();
    return session ? session->pendingArtifactIds : QList<QString>();
}

std::optional<QString> RemoteWebcamPageModel::openedCaptureId() const {
    const OutgoingWebcamSession *session = pageSession();
    return session ? session->openedArtifactId : std::nullopt;
}

std::optional<QString> RemoteWebcamPageModel::recordingId() const {
    const OutgoingWebcamSession *session = pageSession();
    return session ? session->remoteState.recordingArtifactId : std::nullopt;
}

WebcamRecordingState RemoteWebcamPageModel::recordingState() const {
    const OutgoingWebcamSession *session = pageSession();
    return session ? session->remoteState.recordingState : WebcamRecordingState::idle;
}

void RemoteWebcamPageModel::openCapture(const std::optional<QString> &id) {
    sessions().openArtifact(id);
}

QList<std::pair<QString, QString>> RemoteWebcamPageModel::cameraChoices() const {
    QList<std::pair<QString, QString>> out;
    if (const OutgoingWebcamSession *session = pageSession())
        for (const CameraDto &camera : session->cameras)
            out.append({camera.id, camera.name});
    return out;
}

std::optional<QString> RemoteWebcamPageModel::selectedCameraChoice() const {
    const OutgoingWebcamSession *session = pageSession();
    return session ? std::optional(session->remoteState.selectedCameraId) : std::nullopt;
}

// The runtime keeps ownership of the renderer. Null is normal before the media side exists, and
// rebuildLiveArea then shows a message instead of the preview.
VideoRenderer *RemoteWebcamPageModel::sessionRenderer() const {
    const OutgoingWebcamSession *session = pageSession();
    return session && session->runtime ? session->runtime->renderer.get() : nullptr;
}

// A tapped capture without a file: its transfer can be cancelled while one is pending.
void RemoteWebcamPageModel::captureNotReady(const QString &id, const std::optional<RecordEntry> &record) {
    const OutgoingWebcamSession *session = pageSession();
    const SessionArtifactDto *artifact = session ? artifactOf(*session, id) : nullptr;
    // Either source is enough: the record may not exist yet when the session already lists the
    // artifact as waiting or transferring.
    const bool transferring = (record && (record->status == RecordStatus::awaitingTransfer ||
                                          record->status == RecordStatus::transferring)) ||
                              (artifact && isTransferStatus(artifact->status));
    if (transferring)
        detach(cancelTransfer(id), QStringLiteral("Cancelling a transfer"));
}

QCoro::Task<> RemoteWebcamPageModel::cancelTransfer(QString id) {
    const AppTranslations &texts = currentTranslations();
    const QVariantMap question{{QStringLiteral("title"), texts.transfer().cancelTransferQuestion()},
                               {QStringLiteral("message"), texts.transfer().incompleteDataDeleted()}};
    const QString source = QStringLiteral("common/ConfirmDialog.qml");
    QPointer<RemoteWebcamPageModel> self(this);
    const std::optional<QVariant> answer =
        co_await container()->get<Navigator>().push(Navigator::RouteKind::Dialog, source, question);
    if (!self || !self->shown() || !answer || !answer->toBool())
        co_return;
    SnackBarMessenger &snacks = container()->get<SnackBarMessenger>();
    // Only a protocol error is turned into a message for the user; other exceptions leave this
    // coroutine and end up with the detached task.
    std::optional<QString> failedCode;
    try {
        co_await sessions().cancelOutgoingArtifact(id);
    } catch (const WebcamProtocolError &error) {
        failedCode = error.code();
    }
    if (failedCode && self && self->shown())
        snacks.showErrorSnackBar(
            currentTranslations().webcamErrors().webcamCommandFailed({.code = *failedCode}));
}

// ---- The view ---------------------------------------------------------------------------------------------

QString RemoteWebcamPageModel::remotePhaseText(const OutgoingWebcamSession &session,
                                               const QString &deviceName) {
    const AppTranslations &texts = currentTranslations();
    // A lost connection comes before the phase, which may still hold the value from before the
    // loss.
    if (!session.connected || session.phase == WebcamSessionPhase::reconnecting)
        return texts.session().reconnecting();
    switch (session.phase) {
    case WebcamSessionPhase::connecting:
        return texts.session().connectingToWebcam();
    case WebcamSessionPhase::negotiating:
        return texts.session().preparingLivePreview();
    case WebcamSessionPhase::previewing:
        return texts.session().connected();
    case WebcamSessionPhase::windingDown:
    case WebcamSessionPhase::ended:
        return texts.session().sessionEnded();
    // Reconnecting has already returned above, so of these two only failed goes on to the error
    // text below.
    case WebcamSessionPhase::failed:
    case WebcamSessionPhase::reconnecting:
        break;
    }
    return webcamErrorMessage(session.remoteState.stableErrorCode, deviceName);
}

// Settles the page's own state first, then copies everything into the view. The end check has to
// come before the view is filled, as it can set ended, which the fields below and the live area
// read.
void RemoteWebcamPageModel::rebuild() {
    const OutgoingWebcamSession *session = pageSession();
    // The page follows its session, also one it adopted or one a start has just made.
    if (session && !closed && !startCancelToken)
        sessionId = session->sessionId;
    // A start error has to stay on screen with its try-again controls; handling an end at the same
    // time would close the page over it.
    if (!startError)
        handleRemoteSessionEnded(session);
    LiveViewState &v = *view();
    v.title = deviceName();
    v.hasSession = session != nullptr;
    v.closing = closing || ended;
    v.showingCapture = session && session->openedArtifactId;
    v.fullscreen = fullscreen;
    v.controlsVisible = controlsVisible;
    rebuildLiveArea(session);
    rebuildControls(session);
    rebuildStrip(session);
    if (session)
        syncPeerPreferences(*session);
}

// Picks one content for the live area, and the first match wins: closing or ended, no session, an
// opened capture, the running preview, then a phase message. The view object is reused between
// rebuilds, so fields are reset before the early returns; otherwise an old capture or error mark
// would stay visible.
void RemoteWebcamPageModel::rebuildLiveArea(const OutgoingWebcamSession *session) {
    LiveViewState &v = *view();
    const AppTranslations &texts = currentTranslations();
    v.messageSpinner = false;
    v.messageIsError = false;
    v.messageIcon = false;
    v.reconnecting = false;
    v.previewMirrored = session && session->previewMirrored;
    v.captureRecord.clear();
    v.captureFileUrl.clear();
    v.captureMirrored = false;
    v.videoPlayer = nullptr;
    v.openedVideoId = openedVideoId.value_or(QString());
    v.failedVideoId = failedVideoId.value_or(QString());
    // Leaves the error and icon marks at their reset values, so a branch that needs one sets it
    // after this call.
    const auto message = [&v](const QString &text, bool spinner) {
        v.liveArea = LiveViewState::MessageArea;
        v.messageText = text;
        v.messageSpinner = spinner;
    };
    if (closing || ended) {
        message(texts.session().sessionEnded(), false);
        v.messageIcon = true;
        return;
    }
    if (!session) {
        if (connecting) {
            message(texts.session().connectingToWebcam(), true);
        } else {
            message(webcamErrorMessage(startError, deviceName()), false);
            v.messageIsError = true;
        }
        return;
    }
    if (const auto &opened = session->openedArtifactId) {
        const std::optional<RecordEntry> record = recordOf(*opened);
        // A record may exist before its file does, so the file is looked up only when the record
        // says it has one. Without a file the area shows the record's status, or the finalizing
        // text if there is no record either.
        const std::optional<QString> file =
            record && recordHasFile(*record) ? mediaFileOf(*record) : std::nullopt;
        if (!file) {
            message(record ? recordStatusLabel(record->status) : texts.liveControls().finalizingEllipsis(),
                    true);
            return;
        }
        v.liveArea = LiveViewState::CaptureArea;
        v.captureRecord = liveRecordView(*record);
        v.captureFileUrl = recordFileUrl(*file);
        v.captureMirrored = session->previewMirrored;
        // The view borrows the player; the model keeps owning it, and each rebuild first sets the
        // pointer to null.
        v.videoPlayer = videoController.get();
        return;
    }
    const WebcamSessionPhase remote = session->remoteState.phase;
    // The preview needs both a renderer on this side and a remote phase that has video.
    // Reconnecting counts too, so the picture stays up with the reconnecting mark instead of
    // giving way to a message.
    if (sessionRenderer() &&
        (remote == WebcamSessionPhase::previewing || remote == WebcamSessionPhase::reconnecting)) {
        v.liveArea = LiveViewState::PreviewArea;
        v.reconnecting = remote == WebcamSessionPhase::reconnecting;
        return;
    }
    message(remotePhaseText(*session, deviceName()), true);
}

// Starts with everything off and empty, then switches on what the session allows. Each early
// return thus leaves the later controls disabled rather than with values from the previous
// rebuild.
void RemoteWebcamPageModel::rebuildControls(const OutgoingWebcamSession *session) {
    LiveViewState &v = *view();
    const AppTranslations &texts = currentTranslations();
    v.controlsText.clear();
    v.canStartRecording = v.canStopRecording = v.showShutter = v.canTakePhoto = false;
    v.captureRowIgnoresTaps = false;
    v.recordBlocked = actionBlocksControls;
    v.recordingState = int(session ? session->remoteState.recordingState : WebcamRecordingState::idle);
    v.showSwitchWebcam = v.switchWebcamEnabled = false;
    v.showQualityChip = v.showQualityItem = v.qualityEnabled = v.qualityChecked = false;
    v.mirrorChecked = session && session->previewMirrored;
    v.overlayMode = LiveViewState::NoOverlayButtons;
    v.infoTitle.clear();
    v.infoDetails.clear();
    v.infoSubtitle.clear();
    v.showDetailsCard = false;
    v.detailsRecord.clear();
    if (!session) {
        // Try again appears only after a failed start. While connecting, or with no error to show,
        // the controls leave a gap.
        v.controlsMode =
            !connecting && startError ? LiveViewState::TryAgainControls : LiveViewState::GapControls;
        return;
    }
    const WebcamSessionStateDto &remote = session->remoteState;
    const SessionPermissionsDto &allowed = remote.permissions;
    const bool enabled =
        session->connected && remote.phase == WebcamSessionPhase::previewing && !connecting && !closing;
    const bool busy = isRemoteCaptureBusy(*session);

    v.infoTitle = remote.selectedCameraName;
    v.infoDetails = texts.session().previewProfileSummary({.fps = QString::number(remote.previewFps),
                                                           .height = QString::number(remote.previewHeight),
                                                           .status = remotePhaseText(*session, deviceName()),
                                                           .width = QString::number(remote.previewWidth)});
    v.infoSubtitle = remote.recordingState == WebcamRecordingState::recording
                         ? texts.liveControls().recording()
                         : texts.session().live();
    if (const auto &opened = session->openedArtifactId)
        if (const std::optional<RecordEntry> record = recordOf(*opened)) {
            v.showDetailsCard = true;
            v.detailsRecord = liveRecordView(*record);
        }

    // A single quality control serves both kinds of capture. It follows the video qualities when
    // recording is allowed and the photo qualities otherwise.
    const QList<CaptureQuality> offered =
        offeredQualities(*session, allowed.canRecordVideo ? RecordKind::video : RecordKind::photo);
    const CaptureQuality wanted = chooseCaptureQuality(offered, highQuality);
    v.showSwitchWebcam = allowed.canSelectWebcam && session->cameras.size() > 1;
    v.switchWebcamEnabled = enabled && !busy && !actionRunning;
    v.showQualityChip = v.showQualityItem = !offered.isEmpty();
    // Choosing takes at least two qualities: with one offered, the chip is shown but disabled, and
    // with none it is hidden.
    v.qualityEnabled = offered.size() >= 2 && enabled && !busy && !actionRunning;
    v.qualityChecked = wanted == CaptureQuality::high;

    // Any value below 1 means that the preview's size or rate is not known yet; 1280 by 720 at 0
    // fps still gives the gap. The info texts and quality fields above are already filled at this
    // point.
    if (remote.previewWidth < 1 || remote.previewHeight < 1 || remote.previewFps < 1) {
        v.controlsMode = LiveViewState::GapControls;
        return;
    }
    if (!allowed.canTakePhotos && !allowed.canRecordVideo) {
        v.controlsMode = LiveViewState::NotAllowedControls;
        v.controlsText = texts.webcamErrors().captureNotAllowed();
        v.overlayMode = LiveViewState::OverlayText;
        return;
    }
    v.controlsMode = LiveViewState::CaptureControls;
    v.overlayMode = LiveViewState::OverlayButtons;
    v.canStartRecording = enabled && allowed.canRecordVideo && !busy;
    // Unlike starting, stopping does not ask for a camera that is not busy, since the recording
    // itself makes it busy and could then never be stopped.
    v.canStopRecording = enabled && allowed.canRecordVideo;
    v.showShutter = allowed.canTakePhotos;
    v.canTakePhoto = allowed.canTakePhotos && !busy && !actionBlocksControls && enabled;
    // Taps are swallowed during an action that does not grey out the controls, so the row keeps
    // its look but a second command cannot slip in.
    v.captureRowIgnoresTaps = actionRunning && !actionBlocksControls;
}

// Merges two sources for one capture: the stored record, which wins where it exists, and the
// session's artifact, which covers the time before that. With neither, the chip is a photo without
// a duration, and its status comes from an unset artifact status.
CaptureChipData RemoteWebcamPageModel::chipOf(const OutgoingWebcamSession &session, const QString &id) const {
    const WebcamSessionStateDto &remote = session.remoteState;
    const std::optional<RecordEntry> record = recordOf(id);
    const SessionArtifactDto *artifact = artifactOf(session, id);
    const bool hasFile = record && recordHasFile(*record);
    // A complete record without a media file name will not get its file by waiting, so it is shown
    // as missing rather than as in progress.
    const bool missing = record && record->status == RecordStatus::complete && !record->mediaFileName;
    CaptureChipData chip;
    chip.artifactId = id;
    chip.video = record ? record->kind == RecordKind::video : artifact && artifact->kind == RecordKind::video;
    if (missing) {
        chip.status = RecordStatus::missingFile;
        chip.statusLabel = recordStatusLabel(RecordStatus::missingFile);
    } else if (record) {
        chip.status = record->status;
        chip.statusLabel = recordStatusLabel(record->status);
    } else {
        const std::optional<WebcamArtifactStatus> status =
            artifact ? std::optional(artifact->status) : std::nullopt;
        chip.status = recordStatusOfArtifact(status);
        chip.statusLabel = artifactStatusLabel(status);
    }
    if (hasFile) {
        const QString root = container()->get<RecordsNotifier>().recordsRoot();
        if (const auto media = recordFile(root, *record))
            chip.mediaFile = recordFileUrl(*media);
        if (const auto poster = recordPosterFile(root, *record))
            chip.posterFile = recordFileUrl(*poster);
    }
    // The record's duration comes first and the artifact's fills in when the record has none; for
    // a photo both may be unset.
    chip.durationMs = record && record->durationMs ? record->durationMs
                      : artifact                   ? artifact->durationMs
                                                   : std::nullopt;
    chip.isActiveRecording =
        remote.recordingState != WebcamRecordingState::idle && remote.recordingArtifactId == id;
    chip.recordingState = remote.recordingState;
    chip.elapsedMs = remote.recordingElapsedMs.value_or(0);
    // Complete without a file still counts as in progress: the other device is done, but the file
    // has not been stored here. Missing files do not get this far, as their status was replaced
    // above, and an active recording has its own display.
    chip.inProgress = !chip.isActiveRecording && (isInProgressStatus(chip.status) ||
                                                  (chip.status == RecordStatus::complete && !hasFile));
    chip.hasFile = hasFile;
    const auto &progress = container()->get<TransferProgressNotifier>().state();
    const auto entry = progress.constFind(session.sessionId);
    // Progress is kept per session and then per capture; a session with no entry yet counts as 0.
    const double fraction = entry == progress.constEnd() ? 0 : artifactProgress(*entry, id);
    // Rounded to hundredths, so tiny steps do not alter the chip: 0.4567 and 0.4612 both become
    // 0.46.
    chip.transferProgress = std::round(fraction * 100) / 100;
    return chip;
}

// Runs as part of a rebuild and also alone on transfer progress, so it sets every strip field
// itself. With no captures the view gets no strip at all and the selection returns to 0.
void RemoteWebcamPageModel::rebuildStrip(const OutgoingWebcamSession *session) {
    LiveViewState &v = *view();
    if (!session || session->pendingArtifactIds.isEmpty()) {
        v.strip = nullptr;
        v.stripSelectedIndex = 0;
        return;
    }
    QList<CaptureChipData> chips;
    for (qsizetype i = 0; i < session->pendingArtifactIds.size(); ++i) {
        CaptureChipData chip = chipOf(*session, session->pendingArtifactIds.at(i));
        // Item 0 comes before the captures and its selectability is passed separately below, so
        // the capture at index 2 asks about item 3.
        chip.selectable = canSelectStripItem(int(i) + 1);
        chips.append(chip);
    }
    // The model object stays the same for the page's lifetime and only its chips are replaced; the
    // view is given that same pointer again.
    strip_->setChips(chips, canSelectStripItem(0));
    v.strip = strip_;
    v.stripSelectedIndex = selectedStripIndex();
}
