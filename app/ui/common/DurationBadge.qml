import QtQuick
import Lumivex

// A video's length, "m:ss", on a dark rounded box.
Rectangle {
    id: badge
    property int durationMs: 0
    property color colour: Qt.rgba(0, 0, 0, 0.72)

    radius: 4
    color: colour
    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 6

    Text {
        id: label
        objectName: "durationBadgeText"
        anchors.centerIn: parent
        text: RecordThumbnails.formatDurationMs(badge.durationMs)
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }
}
