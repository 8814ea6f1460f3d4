import QtQuick
import Lumivex

// The strip's first item: the live preview.
Rectangle {
    id: chip
    color: "black"

    IconGlyph {
        anchors.centerIn: parent
        code: 0xE6A8
        size: 42
        color: Qt.rgba(1, 1, 1, 179 / 255)
    }
    StatusPill {
        objectName: "livePill"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: 6
        anchors.bottomMargin: 6
        width: Math.min(implicitWidth, chip.width - 12)
        text: Texts.session.live
        colour: "#388E3C"
    }
}
