#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What a live page shows, computed by its page model on every rebuild and read by the live view's QML.
// The page model writes the fields and then calls publish(); QML reads them through the properties (all
// share the one `changed` signal, so one rebuild is one notification). The view holds no state of its own
// beyond what it animates.
class LiveViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the live page models")

    // --- The frame around the live area ---
    Q_PROPERTY(QString title MEMBER title NOTIFY changed)
    Q_PROPERTY(bool hasSession MEMBER hasSession NOTIFY changed)
    // The page is closing or its session ended: all input is ignored.
    Q_PROPERTY(bool closing MEMBER closing NOTIFY changed)
    Q_PROPERTY(bool showingCapture MEMBER showingCapture NOTIFY changed)
    Q_PROPERTY(bool fullscreen MEMBER fullscreen NOTIFY changed)
    Q_PROPERTY(bool controlsVisible MEMBER controlsVisible NOTIFY changed)

    // --- The live area: one of LiveArea ---
    Q_PROPERTY(int liveArea MEMBER liveArea NOTIFY changed)
    Q_PROPERTY(QString messageText MEMBER messageText NOTIFY changed)
    Q_PROPERTY(bool messageSpinner MEMBER messageSpinner NOTIFY changed)
    Q_PROPERTY(bool messageIsError MEMBER messageIsError NOTIFY changed)
    Q_PROPERTY(bool messageIcon MEMBER messageIcon NOTIFY changed)
    // Preview: shown flipped; covered by the dark "Reconnecting…" layer over the last frame.
    Q_PROPERTY(bool previewMirrored MEMBER previewMirrored NOTIFY changed)
    Q_PROPERTY(bool reconnecting MEMBER reconnecting NOTIFY changed)
    // Capture: the shown record (id, kind "photo" or "video", title, subtitle, size and status texts, as
    // the page fills them), its media file, whether it is shown flipped, and the page's video player.
    Q_PROPERTY(QVariantMap captureRecord MEMBER captureRecord NOTIFY changed)
    Q_PROPERTY(QUrl captureFileUrl MEMBER captureFileUrl NOTIFY changed)
    Q_PROPERTY(bool captureMirrored MEMBER captureMirrored NOTIFY changed)
    Q_PROPERTY(QObject *videoPlayer READ videoPlayerObject NOTIFY changed)
    Q_PROPERTY(QString openedVideoId MEMBER openedVideoId NOTIFY changed)
    Q_PROPERTY(QString failedVideoId MEMBER failedVideoId NOTIFY changed)
    // The video's control bar: always shown outside fullscreen, with the overlay in it.
    Q_PROPERTY(bool captureControlsVisible READ captureControlsVisible NOTIFY changed)

    // --- The controls under the preview: one of ControlsMode ---
    Q_PROPERTY(int controlsMode MEMBER controlsMode NOTIFY changed)
    // The text of ErrorWithRetry and NotAllowed.
    Q_PROPERTY(QString controlsText MEMBER controlsText NOTIFY changed)
    // A WebcamRecordingState as its number.
    Q_PROPERTY(int recordingState MEMBER recordingState NOTIFY changed)
    // A page action that blocks the controls runs: the record button shows its blocked form.
    Q_PROPERTY(bool recordBlocked MEMBER recordBlocked NOTIFY changed)
    // Whether the record button's start and stop have a handler (without one it is shown disabled).
    Q_PROPERTY(bool canStartRecording MEMBER canStartRecording NOTIFY changed)
    Q_PROPERTY(bool canStopRecording MEMBER canStopRecording NOTIFY changed)
    Q_PROPERTY(bool showShutter MEMBER showShutter NOTIFY changed)
    Q_PROPERTY(bool canTakePhoto MEMBER canTakePhoto NOTIFY changed)
    // A non-blocking action runs: the row of capture buttons keeps its look but ignores taps.
    Q_PROPERTY(bool captureRowIgnoresTaps MEMBER captureRowIgnoresTaps NOTIFY changed)
    // The information card, or the details card of the shown capture when showDetailsCard (detailsRecord:
    // its record as captureRecord holds it, with "webcamName" when the record has one).
    Q_PROPERTY(QString infoTitle MEMBER infoTitle NOTIFY changed)
    Q_PROPERTY(QString infoDetails MEMBER infoDetails NOTIFY changed)
    Q_PROPERTY(QString infoSubtitle MEMBER infoSubtitle NOTIFY changed)
    Q_PROPERTY(bool showDetailsCard MEMBER showDetailsCard NOTIFY changed)
    Q_PROPERTY(QVariantMap detailsRecord MEMBER detailsRecord NOTIFY changed)
    // The option chips (normal layout) and option items (fullscreen overlay).
    Q_PROPERTY(bool showSwitchWebcam MEMBER showSwitchWebcam NOTIFY changed)
    Q_PROPERTY(bool switchWebcamEnabled MEMBER switchWebcamEnabled NOTIFY changed)
    Q_PROPERTY(bool showQualityChip MEMBER showQualityChip NOTIFY changed)
    Q_PROPERTY(bool showQualityItem MEMBER showQualityItem NOTIFY changed)
    Q_PROPERTY(bool qualityEnabled MEMBER qualityEnabled NOTIFY changed)
    Q_PROPERTY(bool qualityChecked MEMBER qualityChecked NOTIFY changed)
    Q_PROPERTY(bool mirrorChecked MEMBER mirrorChecked NOTIFY changed)
    // The left of the fullscreen top bar when no capture counter shows: one of OverlayMode.
    Q_PROPERTY(int overlayMode MEMBER overlayMode NOTIFY changed)

    // --- The capture strip: null when it is not shown ---
    Q_PROPERTY(QObject *strip READ stripObject NOTIFY changed)
    Q_PROPERTY(int stripSelectedIndex MEMBER stripSelectedIndex NOTIFY changed)

public:
    enum LiveArea { MessageArea, PreviewArea, CaptureArea };
    Q_ENUM(LiveArea)
    // Gap: only a gap. TryAgain: a centred "Try again" (the page's tryAgain). ErrorWithRetry: controlsText,
    // then "Try again" (the page's tryAgain). NotAllowed: controlsText alone. Capture: the capture row, the
    // card and the chips.
    enum ControlsMode {
        GapControls,
        TryAgainControls,
        ErrorWithRetryControls,
        NotAllowedControls,
        CaptureControls
    };
    Q_ENUM(ControlsMode)
    // Nothing, controlsText (white, two lines at most), or the compact capture buttons.
    enum OverlayMode { NoOverlayButtons, OverlayText, OverlayButtons };
    Q_ENUM(OverlayMode)

    explicit LiveViewState(QObject *parent = nullptr) : QObject(parent) {}

    // Tells the view that the fields changed.
    void publish() { Q_EMIT changed(); }

    QObject *videoPlayerObject() const { return videoPlayer; }
    QObject *stripObject() const { return strip; }

    QString title;
    bool hasSession = false;
    bool closing = false;
    bool showingCapture = false;
    bool fullscreen = false;
    bool controlsVisible = true;
    bool captureControlsVisible() const { return !fullscreen || controlsVisible; }

    int liveArea = MessageArea;
    QString messageText;
    bool messageSpinner = false;
    bool messageIsError = false;
    bool messageIcon = false;
    bool previewMirrored = false;
    bool reconnecting = false;
    QVariantMap captureRecord;
    QUrl captureFileUrl;
    bool captureMirrored = false;
    QPointer<QObject> videoPlayer;
    QString openedVideoId;
    QString failedVideoId;

    int controlsMode = GapControls;
    QString controlsText;
    int recordingState = 0;
    bool recordBlocked = false;
    bool canStartRecording = false;
    bool canStopRecording = false;
    bool showShutter = false;
    bool canTakePhoto = false;
    bool captureRowIgnoresTaps = false;
    QString infoTitle;
    QString infoDetails;
    QString infoSubtitle;
    bool showDetailsCard = false;
    QVariantMap detailsRecord;
    bool showSwitchWebcam = false;
    bool switchWebcamEnabled = false;
    bool showQualityChip = false;
    bool showQualityItem = false;
    bool qualityEnabled = false;
    bool qualityChecked = false;
    bool mirrorChecked = false;
    int overlayMode = NoOverlayButtons;

    QPointer<QObject> strip;
    int stripSelectedIndex = 0;

Q_SIGNALS:
    void changed();
};
