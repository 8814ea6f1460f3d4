import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// One row of the network info list: a bold label above its value.
ColumnLayout {
    id: root

    property string label
    property string value

    Layout.fillWidth: true
    spacing: 0

    Item {
        implicitHeight: 20
    }
    Label {
        text: root.label
        textFormat: Text.PlainText
        font.bold: true
        color: Theme.onSurface
    }
    LogLine {
        Layout.fillWidth: true
        text: root.value
    }
}
