import QtQuick
import Lumivex

// A short status on a stadium: white text on the given colour.
Rectangle {
    id: pill
    property string text: ""
    property color colour: Qt.rgba(0, 0, 0, 221 / 255)

    radius: height / 2
    color: colour
    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 6

    Text {
        id: label
        objectName: "statusPillText"
        anchors.fill: parent
        anchors.leftMargin: 7
        anchors.rightMargin: 7
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        text: pill.text
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }
}
