import QtQuick
import QtQuick.Controls.Material
import Lumivex

// One capture of the strip: the running recording with its time, a progress indicator while the capture
// is made or transferred, or its thumbnail; over it its status or its video's duration.
Rectangle {
    id: chip
    property string artifactId: ""
    property string mediaKind: "image"
    property int status: 0 // RecordStatus
    property string statusLabel: ""
    property url mediaFile
    property url posterFile
    property int durationMs: -1
    property bool isActiveRecording: false
    property int recordingState: 0 // WebcamRecordingState
    property real elapsedMs: 0
    property bool inProgress: false
    property bool hasFile: false
    property real transferProgress: -1

    readonly property color accent: Theme.dark ? Theme.primary : Theme.primaryContainer
    readonly property bool video: mediaKind === "video"
    readonly property bool recording: isActiveRecording && recordingState === 2
    // RecordStatus complete, failed, transferring.
    readonly property bool complete: status === 6
    readonly property bool failed: status === 7
    readonly property bool transferring: status === 5

    color: "black"
    clip: true

    // Base layer.
    BusyIndicator {
        objectName: "chipSpinner"
        anchors.centerIn: parent
        visible: chip.isActiveRecording || (chip.inProgress && !chip.transferring)
        running: visible
        width: chip.isActiveRecording ? 24 : 28
        height: width
        padding: 0
        Material.accent: chip.accent
    }
    TransferProgressRing {
        objectName: "chipTransferRing"
        visible: !chip.isActiveRecording && chip.inProgress && chip.transferring
        progress: Math.max(chip.transferProgress, 0)
        colour: chip.accent
        textColour: "white"
        size: 28
        // It sizes its disc from the space it fills: the whole chip.
        anchors.fill: parent
    }
    Loader {
        anchors.centerIn: parent
        active: !chip.isActiveRecording && !chip.inProgress
        // Covers the whole item: square at the item's larger side, cropped.
        sourceComponent: Component {
            RecordThumbnail {
                objectName: "chipThumbnail"
                size: Math.max(chip.width, chip.height)
                mediaFile: LiveLayout.localPath(chip.mediaFile)
                posterFile: LiveLayout.localPath(chip.posterFile)
                mediaKind: chip.video ? 1 : 0
                durationMs: chip.durationMs >= 0 ? chip.durationMs : null
                status: chip.status
                transferProgress: chip.transferProgress >= 0 ? chip.transferProgress : null
                showPreview: true
                showDurationBadge: false
                showPlayIcon: true
                showPercentRing: false
            }
        }
    }

    // Status layer.
    Loader {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        active: chip.recording
        sourceComponent: Component {
            RecordingElapsedTicker {
                objectName: "recordingTicker"
                elapsedMs: chip.elapsedMs
                colour: "#D32F2F"
            }
        }
    }
    StatusPill {
        objectName: "chipStatusPill"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 6
        width: Math.min(implicitWidth, chip.width - 12)
        visible: chip.isActiveRecording ? !chip.recording : !chip.complete
        text: {
            if (!chip.isActiveRecording)
                return chip.statusLabel;
            if (chip.recordingState === 1)
                return Texts.liveControls.starting;
            if (chip.recordingState === 3)
                return Texts.liveControls.stopping;
            return Texts.liveControls.finalizingEllipsis;
        }
        colour: !chip.isActiveRecording && chip.failed ? Theme.error : Qt.rgba(0, 0, 0, 221 / 255)
    }

    // Duration layer.
    DurationBadge {
        objectName: "chipDuration"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        visible: !chip.isActiveRecording && chip.hasFile && chip.complete && chip.video && chip.durationMs >= 0
        durationMs: Math.max(chip.durationMs, 0)
    }

    HoverHandler {
        id: hover
        enabled: chip.recording
    }
    ToolTip.visible: chip.recording && hover.hovered
    ToolTip.text: Texts.tray.stopRecording
}
