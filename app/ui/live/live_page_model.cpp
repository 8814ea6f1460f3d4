/*
 * Drives a live webcam page: its startup, the selection in the capture strip, the camera choice,
 * fullscreen and teardown. Plain methods called from the view start coroutines through detach(),
 * which logs their failures, while runPageAction() lets one session command run at a time. State
 * changes end in requestRebuild(), which reattaches the preview sink if needed and then publishes
 * the view. Since the page can close during any wait, coroutines hold a QPointer to it and check
 * it again before touching members. selectionGeneration marks the latest selection, so that a
 * slower, older one gives up.
 */
#include "ui/live/live_page_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "core/window/main_window_holder.h"
#include "core/window/window_manager.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "records/records_notifier.h"
#include "ui/common/record_texts.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QTimer>
#include <cmath>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// Slower drags than this (logical px/s) are no swipe.
constexpr qreal minSwipeVelocity = 150;

} // namespace

LivePageModel::LivePageModel(QObject *parent)
    : QObject(parent), container_(AppContainer::global()), view_(new LiveViewState(this)) {
    // A disposed container is treated like none: the page stays inert, because componentComplete()
    // then starts nothing.
    if (container_ && container_->isDisposed())
        container_ = nullptr;
    if (!container_)
        return;
    if (isDesktop()) {
        windowManager_ = container_->get<MainWindowHolder>().get();
        if (windowManager_)
            connect(windowManager_, &WindowManager::fullScreenChanged, this,
                    &LivePageModel::onWindowFullscreenChanged);
    }
}

LivePageModel::~LivePageModel() = default;

void LivePageModel::setRouteId(int routeId) {
    if (routeId_ == routeId)
        return;
    routeId_ = routeId;
    Q_EMIT routeIdChanged();
}

void LivePageModel::componentComplete() {
    // The flag makes startup happen once. Settings are read before the session is scheduled, so
    // highQuality is already set when startSession() runs.
    if (started_ || !container_)
        return;
    started_ = true;
    readSettings();
    // The session starts after the page's first frame.
    QTimer::singleShot(0, this, [this] {
        if (shown())
            startSession();
    });
}

void LivePageModel::readSettings() {
    // Later calls do nothing, so a settings change does not override what was chosen on the page
    // since.
    if (settingsRead)
        return;
    settingsRead = true;
    const SettingsState settings = container_->get<SettingsNotifier>().state();
    highQuality = settings.highQuality;
    // Deferred to the event loop, so the page can be gone by then; the timer is bound to this
    // object and the callback checks shown() as well.
    if (settings.fullScreen)
        QTimer::singleShot(0, this, [this] {
            if (shown())
                setPageFullscreen(true);
        });
    requestRebuild();
}

void LivePageModel::detach(QCoro::Task<> task, const QString &what) const {
    detachTask(std::move(task), uiLog(), what);
}

// --- Actions ---

QCoro::Task<> LivePageModel::runPageAction(std::function<QCoro::Task<>()> action, bool blocksControls) {
    // A second action is dropped, not queued, while one runs.
    if (actionRunning || !shown())
        co_return;
    QPointer<LivePageModel> self(this);
    actionRunning = true;
    actionBlocksControls = blocksControls;
    requestRebuild();
    // The action's captures live in this copy while it runs.
    const std::function<QCoro::Task<>()> run = std::move(action);
    std::optional<QString> failedCode;
    try {
        co_await run();
    } catch (const WebcamProtocolError &error) {
        // Protocol errors carry their own code for the message. Other exceptions are logged and
        // take fallbackCode(), a member call that needs the page to be alive still.
        failedCode = error.code();
    } catch (...) {
        uiLog().warning(QStringLiteral("A webcam page action failed"), errorText(std::current_exception()));
        if (self)
            failedCode = self->fallbackCode();
    }
    // If the page closed during the action, nothing more is touched: no message appears and the
    // running flags stay set, which no longer matters to a closed page.
    if (!self || !self->shown())
        co_return;
    if (failedCode)
        container_->get<SnackBarMessenger>().showErrorSnackBar(
            currentTranslations().webcamErrors().webcamCommandFailed({.code = *failedCode}));
    actionRunning = false;
    actionBlocksControls = false;
    requestRebuild();
}

void LivePageModel::closePage() {
    if (!shown())
        return;
    // The lambda captures nothing and takes the page as a parameter, because a coroutine's frame
    // keeps its parameters but not the captures of a temporary lambda.
    auto close = [](QPointer<LivePageModel> self) -> QCoro::Task<> {
        if (self)
            co_await self->confirmClosePage();
    };
    detach(close(this), QStringLiteral("Closing a webcam page"));
}

void LivePageModel::toggleControls() {
    if (!shown())
        return;
    controlsVisible = !controlsVisible;
    requestRebuild();
}

// --- The strip ---

bool LivePageModel::canSelectStripItem(int index) const {
    // Index 0 is the live item and captures follow from 1, so index i maps to ids.at(i - 1).
    // Negative indexes are refused.
    if (index <= 0)
        return index == 0;
    const QList<QString> ids = captureIds();
    if (index > ids.size())
        return false;
    const std::optional<QString> recording = recordingId();
    // Selecting the capture being recorded means asking to stop it, so it is open to selection
    // only in the recording state and with no action under way.
    if (recording && *recording == ids.at(index - 1))
        return recordingState() == WebcamRecordingState::recording && !actionRunning;
    return true;
}

int LivePageModel::selectedStripIndex() const {
    const std::optional<QString> opened = openedCaptureId();
    // An opened capture that is no longer listed gives indexOf -1, hence 0, the live item.
    return opened ? int(captureIds().indexOf(*opened)) + 1 : 0;
}

void LivePageModel::selectStripItem(int index) {
    detach(selectStripItemAsync(index), QStringLiteral("Selecting a capture"));
}

QCoro::Task<> LivePageModel::selectStripItemAsync(int index) {
    if (!shown() || !canSelectStripItem(index))
        co_return;
    if (index == 0) {
        backToLive();
        co_return;
    }
    const QString id = captureIds().at(index - 1);
    // Comes before the file check, since a running recording leads to the stop question and not to
    // the "not ready" message.
    if (recordingState() == WebcamRecordingState::recording && recordingId() == id) {
        co_await confirmStopRecording(id);
        co_return;
    }
    const std::optional<RecordEntry> record = recordOf(id);
    if (!record || !recordHasFile(*record)) {
        captureNotReady(id, record);
        co_return;
    }
    // Taken before the wait on the file check. If another item is selected meanwhile, or the page
    // goes back to live, the counter moves on and this call ends without opening anything.
    const int generation = ++selectionGeneration;
    QPointer<LivePageModel> self(this);
    const bool available = co_await container_->get<RecordsNotifier>().isRecordMediaAvailable(id);
    if (!available || !self || !self->shown() || selectionGeneration != generation)
        co_return;
    // Selecting the capture that is already open skips the reset and reopening, but a video still
    // goes on to openCaptureVideoAsync() below.
    if (openedCaptureId() != id) {
        resetCaptureVideo();
        try {
            openCapture(id);
        } catch (const WebcamProtocolError &error) {
            // The capture left the session while its file was checked: nothing to show.
            uiLog().fine(QStringLiteral("A capture could not be opened (") + error.code() +
                         QStringLiteral(")"));
            co_return;
        }
    }
    if (record->kind == RecordKind::video)
        co_await openCaptureVideoAsync();
}

void LivePageModel::captureNotReady(const QString &, const std::optional<RecordEntry> &record) {
    // A capture without a record yet is reported with the finalizing status.
    const QString status = record ? recordStatusLabel(record->status)
                                  : currentTranslations().records().status().statusFinalizing();
    container_->get<SnackBarMessenger>().showMessage(
        currentTranslations().transfer().itemNotReady({.status = status}));
}

void LivePageModel::swipeToCapture(qreal velocity) {
    // NaN is tested separately because its comparison with the minimum would be false and let it
    // through. A speed of exactly 150 counts as a swipe.
    if (!shown() || !hasSession() || std::isnan(velocity) || std::abs(velocity) < minSwipeVelocity)
        return;
    // A positive velocity moves towards the live item, a negative one towards higher indexes.
    const int step = velocity >= 0 ? -1 : 1;
    const QList<QString> ids = captureIds();
    // Captures without a finished file are skipped. From index 1 with velocity -300, if item 2 is
    // still unfinished and item 3 is complete, item 3 is selected; running past either end selects
    // nothing.
    for (int index = selectedStripIndex() + step; index >= 0 && index <= ids.size(); index += step) {
        if (index == 0) {
            selectStripItem(0);
            return;
        }
        const std::optional<RecordEntry> record = recordOf(ids.at(index - 1));
        if (record && recordHasFile(*record)) {
            selectStripItem(index);
            return;
        }
    }
}

void LivePageModel::backToLive() {
    if (!shown())
        return;
    // Makes a selection still waiting for its file check give up, so it cannot reopen a capture
    // after the return to live.
    ++selectionGeneration;
    resetCaptureVideo();
    try {
        if (hasSession())
            openCapture(std::nullopt);
    } catch (...) {
        uiLog().warning(QStringLiteral("Going back to live failed"), errorText(std::current_exception()));
    }
    // Runs after a failure too, so the view matches whatever state the session is left in.
    requestRebuild();
}

QCoro::Task<> LivePageModel::confirmStopRecording(QString recording) {
    const AppTranslations &texts = currentTranslations();
    const QVariantMap question{
        {QStringLiteral("title"), texts.sessionDialogs().stopRecordingQuestion()},
        {QStringLiteral("message"), texts.sessionDialogs().currentRecordingWillStop()}};
    const QString source = QStringLiteral("common/ConfirmDialog.qml");
    QPointer<LivePageModel> self(this);
    const std::optional<QVariant> answer =
        co_await container_->get<Navigator>().push(Navigator::RouteKind::Dialog, source, question);
    // A dismissed dialog gives no answer and counts as a refusal.
    if (!answer || !answer->toBool() || !self || !self->shown())
        co_return;
    // The recording may have ended, or another begun, while the dialog was open; the answer
    // applies only to the one asked about.
    if (recordingState() != WebcamRecordingState::recording || recordingId() != recording)
        co_return;
    const std::function<QCoro::Task<>()> stop = [this]() { return stopRecordingCommand(); };
    co_await runPageAction(stop);
}

// --- Records ---

std::optional<RecordEntry> LivePageModel::recordOf(const QString &id) const {
    if (!container_)
        return std::nullopt;
    return container_->get<RecordsNotifier>().recordById(id);
}

bool LivePageModel::recordHasFile(const RecordEntry &record) {
    // Judges by the record alone. Whether the media is really available is asked separately in
    // selectStripItemAsync().
    return record.status == RecordStatus::complete && record.mediaFileName.has_value();
}

std::optional<QString> LivePageModel::mediaFileOf(const RecordEntry &record) const {
    if (!container_)
        return std::nullopt;
    return recordFile(container_->get<RecordsNotifier>().recordsRoot(), record);
}

// --- Quality and camera ---

CaptureQuality LivePageModel::chooseCaptureQuality(const QList<CaptureQuality> &offered, bool highWanted) {
    if (offered.isEmpty())
        return CaptureQuality::standard;
    const CaptureQuality wanted = highWanted ? CaptureQuality::high : CaptureQuality::standard;
    // The first offered quality stands in for a missing one: if only high is offered and standard
    // is wanted, the result is high. An empty offer gives standard.
    return offered.contains(wanted) ? wanted : offered.constFirst();
}

void LivePageModel::chooseCamera() {
    detach(chooseCameraAsync(), QStringLiteral("Choosing a camera"));
}

QCoro::Task<> LivePageModel::chooseCameraAsync() {
    if (!shown() || !hasSession())
        co_return;
    const QList<std::pair<QString, QString>> cameras = cameraChoices();
    if (cameras.isEmpty())
        co_return;
    // Without a current choice the first camera is shown as selected; the list is known not to be
    // empty here.
    const QString selected = selectedCameraChoice().value_or(cameras.constFirst().first);
    QVariantList options;
    for (const auto &[id, name] : cameras)
        options.append(QVariantMap{{QStringLiteral("value"), id}, {QStringLiteral("label"), name}});
    const QVariantMap properties{{QStringLiteral("title"), currentTranslations().webcam().selectWebcam()},
                                 {QStringLiteral("options"), options},
                                 {QStringLiteral("selected"), selected},
                                 {QStringLiteral("reselectable"), false}};
    const QString source = QStringLiteral("common/ChoiceDialog.qml");
    QPointer<LivePageModel> self(this);
    const std::optional<QVariant> chosen =
        co_await container_->get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
    if (!chosen || !self || !self->shown())
        co_return;
    const QString cameraId = chosen->toString();
    // Choosing the camera already marked as selected does not restart anything.
    if (cameraId == selected)
        co_return;
    const std::function<QCoro::Task<>()> change = [this, cameraId]() { return switchCamera(cameraId); };
    co_await runPageAction(change);
}

// --- Fullscreen ---

void LivePageModel::setPageFullscreen(bool value) {
    detach(setPageFullscreenAsync(value), QStringLiteral("Changing fullscreen"));
}

QCoro::Task<> LivePageModel::setPageFullscreenAsync(bool value) {
    if (!shown() || fullscreen == value)
        co_return;
    if (isDesktop()) {
        // Thrown before fullscreen is changed, so the page keeps its old state; through
        // setPageFullscreen() the error ends up in the log.
        if (!windowManager_)
            throw StateError(QStringLiteral("No window to make fullscreen"));
        windowManager_->setFullScreen(value);
    }
    // Elsewhere the system's bars have no interface in this build: the page alone goes fullscreen.
    if (!shown())
        co_return;
    // Stored only after the window call, so an exception from it leaves the flag alone. If the
    // window's signal was handled first, this repeats the same value.
    fullscreen = value;
    if (value)
        controlsVisible = true;
    requestRebuild();
}

void LivePageModel::onWindowFullscreenChanged(bool value) {
    // Follows changes made outside the page. The comparison also ends the echo of a change the
    // page has already stored.
    if (!shown() || value == fullscreen)
        return;
    fullscreen = value;
    if (value)
        controlsVisible = true;
    requestRebuild();
}

// --- View ---

void LivePageModel::setPreviewSink(QObject *videoSink) {
    // The cast gives null for anything that is not a QVideoSink, and the preview is then detached
    // from the renderer.
    previewSink_ = qobject_cast<QVideoSink *>(videoSink);
    // Forgetting the renderer makes requestRebuild() hand the new sink to the current one.
    sinkRenderer_ = nullptr;
    requestRebuild();
}

void LivePageModel::requestRebuild() {
    if (!shown())
        return;
    VideoRenderer *renderer = sessionRenderer();
    // Reattaches when the session has a different renderer, or when the same renderer no longer
    // holds this page's sink. Otherwise the sink is left alone, so frequent rebuilds do not set it
    // again.
    if (renderer != sinkRenderer_ || (renderer && renderer->videoSink() != previewSink_)) {
        sinkRenderer_ = renderer;
        if (renderer)
            renderer->setVideoSink(previewSink_);
    }
    rebuild();
    view_->publish();
}

bool LivePageModel::popRoute(std::optional<QVariant> result) {
    // A negative route id means that no route was assigned, so there is nothing to pop.
    if (!container_ || routeId_ < 0)
        return false;
    return container_->get<Navigator>().popRoute(routeId_, std::move(result));
}

void LivePageModel::dispose() {
    if (disposed_)
        return;
    // The order matters from here on: pending selections are invalidated and the capture video is
    // reset before the page is marked as disposed.
    ++selectionGeneration;
    resetCaptureVideo();
    disposed_ = true;
    if (windowManager_) {
        // Disconnected before leaving fullscreen, so the window's signal does not come back into a
        // page being torn down.
        disconnect(windowManager_, nullptr, this, nullptr);
        if (fullscreen) {
            // A failure here is only logged, so the sink and the session below are still released.
            try {
                windowManager_->setFullScreen(false);
            } catch (...) {
                uiLog().warning(QStringLiteral("Leaving fullscreen failed"),
                                errorText(std::current_exception()));
            }
        }
    }
    // The sink is cleared only if it is still this page's, which spares one that another view has
    // set. This comes before disposeSession(), while the session's renderer can still be asked
    // for.
    if (VideoRenderer *renderer = sessionRenderer(); renderer && renderer->videoSink() == previewSink_)
        renderer->setVideoSink(nullptr);
    if (container_)
        disposeSession();
}
