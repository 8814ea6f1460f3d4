/*
 * Runs the live page for this computer's own webcam. The session itself belongs to the
 * WebcamSessionCoordinator: commands go there, and its change signal, like that of the records,
 * leads back to requestRebuild(), which copies the session's state into the LiveViewState. The
 * base class reaches the session through the hooks, which read it afresh on each call. A command
 * can outlast the page, so code after an await checks a QPointer, and shown() where it touches the
 * page, before going on.
 */
#include "ui/live/local_webcam_page_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "records/records_notifier.h"
#include "ui/common/device_type_label.h"
#include "ui/common/record_texts.h"
#include "ui/live/capture_strip_model.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/live_record_view.h"
#include "ui/shell/navigator.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/local_session_runtime.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

const QString cameraUnavailable = QStringLiteral("camera-unavailable");

} // namespace

LocalWebcamPageModel::LocalWebcamPageModel(QObject *parent) : LivePageModel(parent) {
    // Without a container there is nothing to connect to and no strip is made; the checks of
    // coordinator_ in session() and startLocalPreview() cover this case.
    if (!container())
        return;
    coordinator_ = &container()->get<WebcamSessionCoordinator>();
    connect(coordinator_, &Notifier::changed, this, &LocalWebcamPageModel::requestRebuild);
    connect(&container()->get<RecordsNotifier>(), &Notifier::changed, this,
            &LocalWebcamPageModel::requestRebuild);
    strip_ = new CaptureStripModel(this);
    requestRebuild();
}

LocalWebcamPageModel::~LocalWebcamPageModel() {
    // Has to happen here and not in the base destructor: by then this class's part is gone, and
    // the virtual disposeSession() would no longer reach it.
    dispose();
}

void LocalWebcamPageModel::setDeviceValue(const QVariant &value) {
    // A variant that holds no Device gives a default-constructed one. The page uses its alias as
    // the subtitle of the information card.
    device_ = value.value<Device>();
    Q_EMIT deviceChanged();
    requestRebuild();
}

// Points into the coordinator's own state, so the result is good only until the session changes or
// ends. Fetch it again after an await instead of keeping it.
const LocalWebcamSession *LocalWebcamPageModel::session() const {
    if (!coordinator_ || !coordinator_->local())
        return nullptr;
    return &*coordinator_->local();
}

// --- Hooks ---

bool LocalWebcamPageModel::hasSession() const {
    return session() != nullptr;
}

QList<QString> LocalWebcamPageModel::captureIds() const {
    const LocalWebcamSession *s = session();
    return s ? s->capturedRecordIds : QList<QString>();
}

std::optional<QString> LocalWebcamPageModel::openedCaptureId() const {
    const LocalWebcamSession *s = session();
    return s ? s->openedRecordId : std::nullopt;
}

std::optional<QString> LocalWebcamPageModel::recordingId() const {
    const LocalWebcamSession *s = session();
    return s ? s->recordingRecordId : std::nullopt;
}

WebcamRecordingState LocalWebcamPageModel::recordingState() const {
    const LocalWebcamSession *s = session();
    return s ? s->recordingState : WebcamRecordingState::idle;
}

void LocalWebcamPageModel::openCapture(const std::optional<QString> &id) {
    coordinator_->openLocalRecord(id);
}

QCoro::Task<> LocalWebcamPageModel::stopRecordingCommand() {
    // The guard turns the command into a no-op when the coordinator is already gone. Both the stop
    // button and the strip's stop question end up here.
    QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
    if (coordinator)
        co_await coordinator->finishLocalRecording();
}

QList<std::pair<QString, QString>> LocalWebcamPageModel::cameraChoices() const {
    QList<std::pair<QString, QString>> choices;
    if (const LocalWebcamSession *s = session())
        for (const CameraInfo &camera : s->cameras)
            choices.append({camera.id, camera.label});
    return choices;
}

std::optional<QString> LocalWebcamPageModel::selectedCameraChoice() const {
    const LocalWebcamSession *s = session();
    return s ? s->selectedCameraId : std::nullopt;
}

QCoro::Task<> LocalWebcamPageModel::switchCamera(QString cameraId) {
    QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
    if (coordinator)
        co_await coordinator->selectLocalCamera(cameraId);
}

VideoRenderer *LocalWebcamPageModel::sessionRenderer() const {
    const LocalWebcamSession *s = session();
    // The renderer is part of the session's runtime and goes away with it; before a runtime exists
    // there is no preview to attach the sink to.
    return s && s->runtime ? &s->runtime->renderer : nullptr;
}

QString LocalWebcamPageModel::fallbackCode() const {
    // The same code that startLocalPreview() stores for an error without a protocol code;
    // localErrorMessage() gives it the general "unavailable" text.
    return cameraUnavailable;
}

void LocalWebcamPageModel::startSession() {
    detach(startLocalPreview(), QStringLiteral("Starting the local preview"));
}

void LocalWebcamPageModel::disposeSession() {
    if (coordinator_ && coordinator_->local())
        detach(coordinator_->endLocalSession(), QStringLiteral("Ending the local session"));
}

// --- Start ---

QCoro::Task<> LocalWebcamPageModel::startLocalPreview() {
    if (!shown() || !coordinator_)
        co_return;
    // Set, and the old error cleared, before the rebuild, so a retry shows the connecting spinner
    // at once and not the previous failure.
    starting_ = true;
    startError.reset();
    requestRebuild();
    QPointer<LocalWebcamPageModel> self(this);
    QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
    std::optional<QString> error;
    try {
        co_await coordinator->startLocalSession();
    } catch (const WebcamProtocolError &failure) {
        error = failure.code();
    } catch (...) {
        uiLog().warning(QStringLiteral("Starting the local preview failed"),
                        errorText(std::current_exception()));
        error = cameraUnavailable;
    }
    // The page may have been disposed during the start; its fields are then left untouched.
    if (!self || !self->shown())
        co_return;
    startError = error;
    starting_ = false;
    requestRebuild();
}

// Replaces a failed session by ending it and then starting a new one. It holds actionRunning
// itself, so actions that go through runPageAction() are dropped meanwhile.
QCoro::Task<> LocalWebcamPageModel::restartLocalPreview() {
    if (actionRunning || !shown())
        co_return;
    QPointer<LocalWebcamPageModel> self(this);
    actionRunning = true;
    requestRebuild();
    std::exception_ptr failure;
    try {
        QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
        co_await coordinator->endLocalSession();
        if (self)
            co_await self->startLocalPreview();
    } catch (...) {
        // Kept until the flag is cleared below; thrown on directly, it would leave actionRunning
        // set and the page would refuse later actions. The rethrow then reaches detach(), which
        // logs it.
        failure = std::current_exception();
    }
    if (self && self->shown()) {
        self->actionRunning = false;
        self->requestRebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void LocalWebcamPageModel::tryAgain() {
    if (!shown())
        return;
    const LocalWebcamSession *s = session();
    // A session with an error has to be ended first, while a missing one is just started. A
    // session without an error is left running.
    if (s && s->errorCode)
        detach(restartLocalPreview(), QStringLiteral("Restarting the local preview"));
    else if (!s)
        detach(startLocalPreview(), QStringLiteral("Starting the local preview"));
}

// --- Commands ---

QList<CaptureQuality> LocalWebcamPageModel::offeredQualities(bool video) const {
    QList<CaptureQuality> offered;
    const LocalWebcamSession *s = session();
    if (!s || !s->profile)
        return offered;
    const QList<CaptureQuality> &set = video ? s->profile->videoQualities : s->profile->photoQualities;
    // Walks a fixed list, so standard comes first whatever the profile's order. This matters
    // because chooseCaptureQuality() falls back to the first entry: a profile with {high,
    // standard} gives [standard, high], and one with only high gives [high], which is then used
    // even when high is not wanted.
    for (const CaptureQuality quality : {CaptureQuality::standard, CaptureQuality::high})
        if (set.contains(quality))
            offered.append(quality);
    return offered;
}

void LocalWebcamPageModel::takePhoto() {
    detach(takePhotoAsync(), QStringLiteral("Taking a photo"));
}

QCoro::Task<> LocalWebcamPageModel::takePhotoAsync() {
    const CaptureQuality quality = chooseCaptureQuality(offeredQualities(false), highQuality);
    QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
    // Captures no page, so the photo does not depend on it. A coroutine lambda reads its captures
    // from the closure object and not from its own frame, so the std::function holding it has to
    // live until the task ends.
    const std::function<QCoro::Task<>()> photo = [coordinator, quality]() -> QCoro::Task<> {
        if (coordinator)
            co_await coordinator->takeLocalPhoto(quality);
    };
    co_await runPageAction(photo);
}

void LocalWebcamPageModel::startRecording() {
    detach(startRecordingAsync(), QStringLiteral("Starting a recording"));
}

QCoro::Task<> LocalWebcamPageModel::startRecordingAsync() {
    // runPageAction() would drop a second action anyway, but only after backToLive() had already
    // closed the capture the user is looking at.
    if (!shown() || actionRunning)
        co_return;
    backToLive();
    const CaptureQuality quality = chooseCaptureQuality(offeredQualities(true), highQuality);
    QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
    const std::function<QCoro::Task<>()> record = [coordinator, quality]() -> QCoro::Task<> {
        if (coordinator)
            co_await coordinator->startLocalRecording(quality);
    };
    co_await runPageAction(record);
}

void LocalWebcamPageModel::stopRecording() {
    detach(stopRecordingAsync(), QStringLiteral("Stopping a recording"));
}

QCoro::Task<> LocalWebcamPageModel::stopRecordingAsync() {
    const std::function<QCoro::Task<>()> stop = [this]() { return stopRecordingCommand(); };
    co_await runPageAction(stop);
}

void LocalWebcamPageModel::toggleQuality() {
    detach(toggleQualityAsync(), QStringLiteral("Changing the capture quality"));
}

QCoro::Task<> LocalWebcamPageModel::toggleQualityAsync() {
    // Fixed before the action starts, so the preview, the page and the stored setting all get the
    // same value.
    const bool value = !highQuality;
    QPointer<LocalWebcamPageModel> self(this);
    const std::function<QCoro::Task<>()> change = [self, value]() -> QCoro::Task<> {
        if (!self || !self->coordinator_)
            co_return;
        // Fetched before the await, since the page may be gone afterwards; the setting is still
        // saved then.
        AppContainer *container = self->container();
        // Goes first: if the coordinator refuses, the exception leaves both highQuality and the
        // stored setting as they were.
        co_await self->coordinator_->setLocalPreviewQuality(value);
        if (self && self->shown()) {
            self->highQuality = value;
            self->requestRebuild();
        }
        co_await container->get<SettingsNotifier>().setHighQuality(value);
    };
    // False leaves the controls unblocked: during the change the record button keeps its normal
    // look, and the capture row only ignores taps.
    co_await runPageAction(change, false);
}

void LocalWebcamPageModel::toggleMirror() {
    detach(toggleMirrorAsync(), QStringLiteral("Mirroring the preview"));
}

QCoro::Task<> LocalWebcamPageModel::toggleMirrorAsync() {
    const LocalWebcamSession *s = session();
    if (!shown() || !s)
        co_return;
    // Derived from the session, which holds the current value; the model keeps no copy. The
    // session pointer is not used after the await below. This does not go through runPageAction(),
    // so mirroring also works while another action runs.
    const bool mirrored = !s->previewMirrored;
    coordinator_->setLocalPreviewMirrored(mirrored);
    co_await container()->get<SettingsNotifier>().setPreviewMirror(mirrored);
}

// --- Closing ---

QCoro::Task<bool> LocalWebcamPageModel::confirmClosePage() {
    if (closing_ || !shown())
        co_return false;
    if (!session()) {
        popRoute();
        co_return true;
    }
    QPointer<LocalWebcamPageModel> self(this);
    const AppTranslations &texts = currentTranslations();
    const QVariantMap question{{QStringLiteral("title"), texts.sessionDialogs().endWebcamSessionQuestion()},
                               {QStringLiteral("message"), texts.sessionDialogs().leaveLiveWhileRecording()}};
    const QString source = QStringLiteral("common/ConfirmDialog.qml");
    const std::optional<QVariant> answer =
        co_await container()->get<Navigator>().push(Navigator::RouteKind::Dialog, source, question);
    // A dialog closed without an answer counts as "no". closing_ is checked again because another
    // close request may have been confirmed while this dialog was open.
    if (!answer || !answer->toBool() || !self || !self->shown() || self->closing_)
        co_return false;
    // Set before the session ends, so the rebuilds that its end causes show the "session ended"
    // message and not the error for a missing session. It also makes further close requests return
    // false.
    closing_ = true;
    requestRebuild();
    QPointer<WebcamSessionCoordinator> coordinator(coordinator_);
    if (coordinator)
        co_await coordinator->endLocalSession();
    // The page went away during the wait, so there is no route of its own left to pop; the close
    // was confirmed all the same.
    if (!self || !self->shown())
        co_return true;
    self->popRoute();
    co_return true;
}

// --- The view ---

QString LocalWebcamPageModel::localErrorMessage(const std::optional<QString> &code) {
    const auto &errors = currentTranslations().webcamErrors();
    if (code == QLatin1String("camera-permission-denied"))
        return errors.cameraAccessDisabled();
    if (code == QLatin1String("view-webcam-not-allowed"))
        return errors.viewNotAllowed();
    if (code == QLatin1String("webcam-busy"))
        return errors.webcamBusy();
    if (code == QLatin1String("ice-failed"))
        return currentTranslations().session().reconnecting();
    return errors.webcamUnavailable();
}

// Reads the session once and hands the same pointer to the three parts, so they describe one
// state. Nothing here awaits, so the pointer stays good throughout. It only fills fields;
// requestRebuild() publishes them.
void LocalWebcamPageModel::rebuild() {
    const LocalWebcamSession *s = session();
    LiveViewState &v = *view();
    v.title = deviceTypeLabel(DeviceType::thisDevice);
    v.hasSession = s != nullptr;
    v.closing = closing_;
    v.showingCapture = s && s->openedRecordId;
    v.fullscreen = fullscreen;
    v.controlsVisible = controlsVisible;
    rebuildLiveArea(s);
    rebuildControls(s);
    rebuildStrip(s);
}

// The order of the cases sets their priority: closing hides everything else, a missing session
// comes next, and an opened capture covers the preview even while the camera runs.
void LocalWebcamPageModel::rebuildLiveArea(const LocalWebcamSession *s) {
    LiveViewState &v = *view();
    const AppTranslations &texts = currentTranslations();
    const auto message = [&v](const QString &text, bool spinner, bool error) {
        v.liveArea = LiveViewState::MessageArea;
        v.messageText = text;
        v.messageSpinner = spinner;
        v.messageIsError = error;
        v.messageIcon = false;
    };
    // Cleared on every rebuild, because only the capture case fills them; a capture shown earlier
    // would otherwise linger behind the preview.
    v.captureRecord.clear();
    v.captureFileUrl.clear();
    v.captureMirrored = false;
    v.videoPlayer = nullptr;
    v.openedVideoId = openedVideoId.value_or(QString());
    v.failedVideoId = failedVideoId.value_or(QString());
    v.previewMirrored = s && s->previewMirrored;
    v.reconnecting = false;
    if (closing_) {
        message(texts.session().sessionEnded(), false, false);
        // Has to follow message(), which turns the icon off.
        v.messageIcon = true;
    } else if (!s) {
        if (starting_)
            message(texts.session().connectingToWebcam(), true, false);
        else
            message(localErrorMessage(startError), false, true);
    } else if (s->openedRecordId) {
        const std::optional<RecordEntry> record = recordOf(*s->openedRecordId);
        // A capture can be opened before its file is ready. Its status, or the finalizing text
        // while the store has no record yet, then stands in with a spinner until a change of the
        // records rebuilds the page.
        const std::optional<QString> file =
            record && recordHasFile(*record) ? mediaFileOf(*record) : std::nullopt;
        if (file) {
            v.liveArea = LiveViewState::CaptureArea;
            v.captureRecord = liveRecordView(*record);
            v.captureFileUrl = recordFileUrl(*file);
            v.videoPlayer = videoController.get();
        } else {
            message(record ? recordStatusLabel(effectiveRecordStatus(*record))
                           : texts.liveControls().finalizingEllipsis(),
                    true, false);
        }
    } else if (s->runtime && s->runtime->binding && !s->starting) {
        // A session alone is not enough: the preview appears once the runtime has its camera
        // binding and the start is over.
        v.liveArea = LiveViewState::PreviewArea;
    } else if (s->starting) {
        message(texts.session().connectingToWebcam(), true, false);
    } else {
        message(localErrorMessage(s->errorCode), true, s->errorCode.has_value());
    }
}

void LocalWebcamPageModel::rebuildControls(const LocalWebcamSession *s) {
    LiveViewState &v = *view();
    const AppTranslations &texts = currentTranslations();
    const WebcamRecordingState recording = s ? s->recordingState : WebcamRecordingState::idle;
    // Still true during a running recording, so that it can be stopped. It turns false in the two
    // states after that, when a recording is being finished and neither a new start nor a second
    // stop applies.
    const bool enabled = !closing_ && !actionBlocksControls && s && !s->starting &&
                         recording != WebcamRecordingState::stopping &&
                         recording != WebcamRecordingState::encoderFinalizing;
    const bool isRecording = recording == WebcamRecordingState::recording;
    const QList<CaptureQuality> videoOffered = offeredQualities(true);
    const QList<CaptureQuality> photoOffered = offeredQualities(false);
    // The quality that would really be used, not the wish: with highQuality set but only standard
    // offered, the choice is standard and the chip stays unchecked.
    const bool videoHigh = chooseCaptureQuality(videoOffered, highQuality) == CaptureQuality::high;

    v.controlsText.clear();
    v.recordingState = int(recording);
    v.recordBlocked = actionBlocksControls;
    v.canStartRecording = enabled;
    v.canStopRecording = enabled;
    v.showShutter = true;
    // Stricter than enabled: photos need an offered photo quality and no recording in any state.
    v.canTakePhoto = !photoOffered.isEmpty() && recording == WebcamRecordingState::idle && enabled;
    v.captureRowIgnoresTaps = actionRunning && !actionBlocksControls;
    v.showSwitchWebcam = s && s->cameras.size() > 1;
    v.switchWebcamEnabled = enabled && !isRecording && !actionRunning;
    v.showQualityChip = true;
    v.showQualityItem = s != nullptr;
    // With fewer than two qualities there is nothing to switch between.
    v.qualityEnabled = videoOffered.size() >= 2 && enabled && !isRecording && !actionRunning;
    v.qualityChecked = videoHigh;
    v.mirrorChecked = s && s->previewMirrored;
    v.overlayMode = s && s->profile ? LiveViewState::OverlayButtons : LiveViewState::NoOverlayButtons;

    if (!s) {
        // "Try again" waits for a start that has failed; before the first start and during a retry
        // there is only the gap.
        v.controlsMode =
            !starting_ && startError ? LiveViewState::TryAgainControls : LiveViewState::GapControls;
    } else if (s->errorCode) {
        v.controlsMode = LiveViewState::ErrorWithRetryControls;
        v.controlsText = localErrorMessage(s->errorCode);
    } else if (!s->profile) {
        v.controlsMode = LiveViewState::GapControls;
    } else {
        v.controlsMode = LiveViewState::CaptureControls;
    }

    // The info card, or the details of the shown capture.
    const std::optional<RecordEntry> opened =
        s && s->openedRecordId ? recordOf(*s->openedRecordId) : std::nullopt;
    // Needs the record and not just the opened id; until the store has it, the information card
    // stays.
    v.showDetailsCard = opened.has_value();
    v.detailsRecord = opened ? liveRecordView(*opened) : QVariantMap();
    v.infoTitle =
        s && s->selectedCameraName ? *s->selectedCameraName : texts.settings().capture().preferredWebcam();
    const CaptureBinding *binding = s && s->runtime ? s->runtime->binding.get() : nullptr;
    const QString status = !s || s->starting ? texts.session().connectingToWebcam()
                           : isRecording     ? texts.liveControls().recording()
                                             : texts.session().connected();
    // Without a binding the card shows "-" for each number, and the 0 passed in below is not
    // displayed. A binding of 1280 by 720 at 30 gives "1280", "720" and "30".
    const auto number = [binding](int value) {
        return binding ? QString::number(value) : QStringLiteral("-");
    };
    v.infoDetails =
        texts.session().previewProfileSummary({.fps = number(binding ? binding->previewFps : 0),
                                               .height = number(binding ? binding->previewHeight : 0),
                                               .status = status,
                                               .width = number(binding ? binding->previewWidth : 0)});
    v.infoSubtitle = device_.alias;
}

void LocalWebcamPageModel::rebuildStrip(const LocalWebcamSession *s) {
    LiveViewState &v = *view();
    if (!s || s->capturedRecordIds.isEmpty()) {
        v.strip = nullptr;
        v.stripSelectedIndex = 0;
        return;
    }
    QList<CaptureChipData> chips;
    const QList<QString> &ids = s->capturedRecordIds;
    for (int i = 0; i < ids.size(); ++i) {
        const QString &id = ids.at(i);
        const std::optional<RecordEntry> record = recordOf(id);
        CaptureChipData chip;
        chip.artifactId = id;
        // While the store has no record yet, a capture passes for a photo in the requested state,
        // with the finalizing text.
        chip.video = record && record->kind == RecordKind::video;
        chip.status = record ? record->status : RecordStatus::requested;
        chip.statusLabel = record ? recordStatusLabel(record->status)
                                  : currentTranslations().liveControls().finalizingEllipsis();
        // The file addresses are set only for a record that has its file, and each only when its
        // path is found.
        if (record && recordHasFile(*record)) {
            const QString root = container()->get<RecordsNotifier>().recordsRoot();
            if (const std::optional<QString> media = recordFile(root, *record))
                chip.mediaFile = recordFileUrl(*media);
            if (const std::optional<QString> poster = recordPosterFile(root, *record))
                chip.posterFile = recordFileUrl(*poster);
        }
        chip.durationMs = record ? record->durationMs : std::nullopt;
        // The recording state and elapsed time below belong to the session and are the same in
        // each chip; this flag marks the one chip they apply to.
        chip.isActiveRecording =
            s->recordingState != WebcamRecordingState::idle && s->recordingRecordId == id;
        chip.recordingState = s->recordingState;
        chip.elapsedMs = s->recordingElapsedMs;
        chip.inProgress = false;
        chip.hasFile = true;
        // Strip item 0 is the live view, so the capture at i = 0 is item 1.
        chip.selectable = canSelectStripItem(i + 1);
        chips.append(chip);
    }
    // One strip model serves every rebuild; its chips are replaced before the view is given the
    // model and the selected index.
    strip_->setChips(chips);
    v.strip = strip_;
    v.stripSelectedIndex = selectedStripIndex();
}
