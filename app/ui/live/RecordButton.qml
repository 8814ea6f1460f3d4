import QtQuick
import QtQuick.Controls.Material
import Lumivex

// Starts or stops the video recording. While the recording state is changing, or a page action blocks the
// controls, it shows a spinner and takes no presses.
RoundButton {
    id: button
    property int recordingState: 0 // WebcamRecordingState
    property bool blocked: false
    // Whether start and stop have a handler.
    property bool canRecord: false
    property bool canStop: false
    property bool compact: false

    signal record
    signal stop

    readonly property bool recording: recordingState === 2
    readonly property bool transitional: recordingState === 1 || recordingState === 3 || recordingState === 4
    readonly property bool working: transitional || blocked
    readonly property color accent: Theme.dark ? Theme.primary : Theme.primaryContainer
    readonly property color onAccent: Theme.dark ? Theme.secondaryText : Theme.onPrimaryContainer
    readonly property string tooltip: [Texts.liveControls.record, Texts.liveControls.starting,
        Texts.tray.stopRecording, Texts.liveControls.stopping,
        Texts.liveControls.finalizingEllipsis][recordingState] || Texts.liveControls.record

    readonly property color fill: {
        if (!enabled)
            return compact ? Qt.rgba(1, 1, 1, 26 / 255) : Theme.withAlpha(Theme.onSurface, 0.12);
        if (recording)
            return "#D32F2F";
        return compact ? accent : Theme.primary;
    }
    readonly property color foreground: {
        if (!enabled)
            return compact ? Qt.rgba(1, 1, 1, 77 / 255) : Theme.withAlpha(Theme.onSurface, 0.38);
        if (recording)
            return "white";
        return compact ? onAccent : Theme.onPrimary;
    }

    enabled: !working && (recording ? canStop : canRecord)
    width: compact ? 48 : 80
    height: width
    padding: 0
    focusPolicy: Qt.TabFocus
    onClicked: recording ? stop() : record()

    background: Rectangle {
        objectName: "recordButtonFill"
        radius: width / 2
        color: button.fill
        FocusOverlay {
            control: button
            radius: parent.radius
            tint: button.foreground
        }
    }
    contentItem: Item {
        IconGlyph {
            objectName: "recordButtonIcon"
            anchors.centerIn: parent
            visible: !button.working
            code: button.recording ? 0xF0570 : 0xE163
            size: button.compact ? 18 : 30
            color: button.foreground
        }
        BusyIndicator {
            objectName: "recordButtonSpinner"
            anchors.centerIn: parent
            visible: button.working
            running: visible
            width: 28
            height: 28
            padding: 0
            Material.accent: button.foreground
        }
    }
    ToolTip.text: tooltip
    ToolTip.visible: hovered
    Accessible.name: tooltip
}
