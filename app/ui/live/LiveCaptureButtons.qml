import QtQuick
import Lumivex

// The record and shutter buttons of the live view, large under the preview (kept centred by 48 px gaps)
// or compact on the fullscreen overlay. While a non-blocking page action runs the row keeps its look but
// takes no taps.
Item {
    id: buttons
    property LiveViewState view: null
    property bool compact: false

    signal record
    signal stop
    signal takePhoto

    readonly property bool shutter: view !== null && view.showShutter

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: buttons.compact ? 4 : 8

        Item {
            visible: !buttons.compact
            width: 48
            height: 48
            anchors.verticalCenter: parent.verticalCenter
        }
        RecordButton {
            objectName: buttons.compact ? "overlayRecordButton" : "liveRecordButton"
            anchors.verticalCenter: parent.verticalCenter
            compact: buttons.compact
            recordingState: buttons.view ? buttons.view.recordingState : 0
            blocked: buttons.view !== null && buttons.view.recordBlocked
            canRecord: buttons.view !== null && buttons.view.canStartRecording
            canStop: buttons.view !== null && buttons.view.canStopRecording
            onRecord: buttons.record()
            onStop: buttons.stop()
        }
        ShutterButton {
            objectName: buttons.compact ? "overlayShutterButton" : "liveShutterButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: buttons.shutter
            compact: buttons.compact
            canTap: buttons.view !== null && buttons.view.canTakePhoto
            onTap: buttons.takePhoto()
        }
        Item {
            visible: !buttons.compact && !buttons.shutter
            width: 48
            height: 48
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        objectName: "captureButtonsBlocker"
        anchors.fill: parent
        visible: buttons.view !== null && buttons.view.captureRowIgnoresTaps
        hoverEnabled: true
    }
}
