import QtQuick
import QtQuick.Layouts
import Lumivex

// The divider of the drawer and the side panel: 36 high, its line indented 28 on both sides.
Item {
    Layout.fillWidth: true
    implicitHeight: 36
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32
        height: 1
        color: Theme.outlineVariant
    }
}
