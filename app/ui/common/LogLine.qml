import QtQuick
import QtQuick.Controls.Material
import Lumivex

// One line of the network log: an optional prefix (drawn apart) and the text, start-aligned. The text
// comes from the network, so it is plain text only.
Row {
    id: line
    property string prefix: ""
    property string text: ""

    spacing: 0
    Label {
        visible: line.prefix !== ""
        text: line.prefix
        textFormat: Text.PlainText
        font.family: Theme.bodySmall.family
        font.pixelSize: Theme.bodySmall.pixelSize
        font.weight: Font.Bold
        color: Theme.primary
        anchors.verticalCenter: parent.verticalCenter
    }
    Label {
        objectName: "logLineText"
        width: line.width - (line.prefix !== "" ? x : 0)
        // Lines break at spaces; only a word longer than the line is broken.
        text: AppLayout.breakOnlyAtSpaces(line.text)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodySmall
        color: Theme.onSurface
        anchors.verticalCenter: parent.verticalCenter
    }
}
