import QtQuick
import QtQuick.Controls.Material
import Lumivex

// Refresh: a new scan of the network. While one runs, a spinner stands in for the icon; it stays pressable.
ToolButton {
    id: button

    property bool scanning: false
    signal scan

    objectName: "scanButton"
    implicitWidth: 48
    implicitHeight: 48
    contentItem: Item {
        IconGlyph {
            anchors.centerIn: parent
            visible: !button.scanning
            code: 0xE514
            color: Theme.onSurfaceVariant
        }
        BusyIndicator {
            objectName: "scanSpinner"
            anchors.centerIn: parent
            visible: button.scanning
            running: button.scanning
            width: 24
            height: 24
            padding: 4
            Material.accent: Theme.outline
        }
    }
    ToolTip.text: Texts.actions.refresh
    ToolTip.visible: hovered
    onClicked: button.scan()
}
