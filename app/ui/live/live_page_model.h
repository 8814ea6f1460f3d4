#pragma once

#include "core/completer.h"
#include "core/model/capture_quality.h"
#include "core/model/record_entry.h"
#include "ui/live/live_view_state.h"
#include "webcam/protocol/webcam_recording_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

class AppContainer;
class CaptureStripModel;
class CaptureVideoPlayer;
class VideoRenderer;
class WindowManager;

// What the two live pages (this computer's webcam, a paired device's webcam) share: one page action at a
// time, the capture strip's selection and swipes, the shown capture's video player, going back to live,
// the camera and quality choices, fullscreen and the window's own fullscreen changes, stopping a recording
// from the strip, and the common steps of start-up and disposal.
//
// A page is "shown" from its creation until it is disposed; every continuation after an await checks that
// the model still exists (QPointer) and is shown before it touches anything. Derived pages call dispose()
// first thing in their destructor (it reaches their session through the virtual hooks).
class LivePageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    QML_UNCREATABLE("The live page models derive from it")
    Q_PROPERTY(LiveViewState *view READ view CONSTANT)
    // The page's route in the Navigator, as the page's QML knows it; -1 when none.
    Q_PROPERTY(int routeId READ routeId WRITE setRouteId NOTIFY routeIdChanged)

public:
    explicit LivePageModel(QObject *parent = nullptr);
    ~LivePageModel() override;

    LiveViewState *view() const { return view_; }
    int routeId() const { return routeId_; }
    void setRouteId(int routeId);

    // --- What the view calls; each is safe at any time (the page decides whether it applies) ---
    // The close button and the back gesture: asks when a session would end; the page pops its own route.
    Q_INVOKABLE void closePage();
    Q_INVOKABLE void setPageFullscreen(bool value);
    Q_INVOKABLE void toggleControls();
    // A horizontal drag's end velocity in logical px/s (positive: rightwards).
    Q_INVOKABLE void swipeToCapture(qreal velocity);
    Q_INVOKABLE void selectStripItem(int index);
    Q_INVOKABLE void backToLive();
    Q_INVOKABLE virtual void takePhoto() = 0;
    Q_INVOKABLE virtual void startRecording() = 0;
    Q_INVOKABLE virtual void stopRecording() = 0;
    Q_INVOKABLE void chooseCamera();
    Q_INVOKABLE virtual void toggleQuality() = 0;
    Q_INVOKABLE virtual void toggleMirror() = 0;
    Q_INVOKABLE virtual void tryAgain() = 0;
    // The player of the shown video capture, opened once; CaptureView asks after its first frame.
    Q_INVOKABLE void openCaptureVideo();
    // The preview's QVideoSink; handed to the session's renderer now and whenever that changes.
    Q_INVOKABLE void setPreviewSink(QObject *videoSink);

    // --- The awaitable forms (tests and the pages themselves) ---
    // The close handler: true when the page closes, false when it stays.
    virtual QCoro::Task<bool> confirmClosePage() = 0;
    QCoro::Task<> selectStripItemAsync(int index);
    QCoro::Task<> setPageFullscreenAsync(bool value);
    QCoro::Task<> chooseCameraAsync();
    // Opens the video of the shown capture when it is one; completes when the open ends.
    QCoro::Task<> openCaptureVideoAsync();

    // The quality to capture with: standard for no offer; the wanted one when offered; else the first.
    static CaptureQuality chooseCaptureQuality(const QList<CaptureQuality> &offered, bool highWanted);

    // --- Read by tests and views ---
    bool shown() const { return !disposed_; }
    bool isActionRunning() const { return actionRunning; }
    int selectionGenerationValue() const { return selectionGeneration; }
    CaptureVideoPlayer *videoPlayer() const { return videoController.get(); }

    // QQmlParserStatus: the page starts once QML has set its properties.
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void routeIdChanged();

protected:
    // --- The page's hooks ---
    // Whether the page's session exists.
    virtual bool hasSession() const = 0;
    // The session's captures (strip items 1..n), its opened capture, its recording id and state.
    virtual QList<QString> captureIds() const = 0;
    virtual std::optional<QString> openedCaptureId() const = 0;
    virtual std::optional<QString> recordingId() const = 0;
    virtual WebcamRecordingState recordingState() const = 0;
    // Opens a capture of the session (none closes it); throws the session's refusal.
    virtual void openCapture(const std::optional<QString> &id) = 0;
    // Stops the session's recording (the command behind the strip's "Stop recording?").
    virtual QCoro::Task<> stopRecordingCommand() = 0;
    // The cameras to choose from (id, name) and the selected one; the switch itself.
    virtual QList<std::pair<QString, QString>> cameraChoices() const = 0;
    virtual std::optional<QString> selectedCameraChoice() const = 0;
    virtual QCoro::Task<> switchCamera(QString cameraId) = 0;
    // What the live preview shows; null without one.
    virtual VideoRenderer *sessionRenderer() const = 0;
    // The code of action failures that are no protocol errors.
    virtual QString fallbackCode() const = 0;
    // Starts the session (after the first frame).
    virtual void startSession() = 0;
    // A tapped capture without a file: the page's own reaction (a message, or a transfer to cancel).
    virtual void captureNotReady(const QString &id, const std::optional<RecordEntry> &record);
    // Fills the view's fields (the page calls publishView at the end, or requestRebuild does).
    virtual void rebuild() = 0;
    // Ends the page's session at disposal, without waiting.
    virtual void disposeSession() = 0;

    // --- Shared state ---
    std::optional<QString> openedVideoId;
    std::optional<QString> failedVideoId;
    std::optional<QString> openingVideoId;
    // The open operation in progress, for a second request to join; completes when it ends.
    std::optional<Completer<>> openingVideo;
    int videoGeneration = 0;
    int selectionGeneration = 0;
    bool highQuality = false;
    bool actionRunning = false;
    bool actionBlocksControls = false;
    bool fullscreen = false;
    bool controlsVisible = true;
    bool settingsRead = false;
    std::optional<QString> startError;
    // The video player of the shown capture (see openedVideoId).
    std::shared_ptr<CaptureVideoPlayer> videoController;

    // --- Shared mechanics ---
    AppContainer *container() const { return container_; }
    // Runs one action at a time: a second one while one runs is dropped. Failures become one error snack
    // bar each ("Webcam command failed (error: <code>)"), and go no further.
    QCoro::Task<> runPageAction(std::function<QCoro::Task<>()> action, bool blocksControls = true);
    bool canSelectStripItem(int index) const;
    // The strip index of the opened capture (0 for live).
    int selectedStripIndex() const;
    void resetCaptureVideo();
    // Pause, then dispose, ignoring errors.
    static QCoro::Task<> releaseCaptureVideo(std::shared_ptr<CaptureVideoPlayer> player);
    QCoro::Task<> confirmStopRecording(QString recordingId);
    // Follows the window's own fullscreen changes.
    void onWindowFullscreenChanged(bool value);
    // The record of a capture, when the records store has it.
    std::optional<RecordEntry> recordOf(const QString &id) const;
    // A record has a file when it is complete and names its media file; its media file in the folder.
    static bool recordHasFile(const RecordEntry &record);
    std::optional<QString> mediaFileOf(const RecordEntry &record) const;
    // rebuild() and publish, only while shown; also hands the preview sink to a new renderer.
    void requestRebuild();
    // Pops the page's route (and whatever lies above it) with the result; false when it was not there.
    bool popRoute(std::optional<QVariant> result = std::nullopt);
    // The common steps of disposal; then disposeSession(). Runs once.
    void dispose();
    // Starts a task of a handler: failures are logged, never thrown into QML.
    void detach(QCoro::Task<> task, const QString &what) const;

private:
    QCoro::Task<> openCaptureVideoFor(RecordEntry record, int generation);
    bool openIsCurrent(const QString &id, int generation, const CaptureVideoPlayer *player) const;
    void readSettings();

    AppContainer *container_ = nullptr;
    LiveViewState *view_ = nullptr;
    int routeId_ = -1;
    bool disposed_ = false;
    bool started_ = false;
    QPointer<WindowManager> windowManager_;
    QPointer<QVideoSink> previewSink_;
    QPointer<VideoRenderer> sinkRenderer_;
};
