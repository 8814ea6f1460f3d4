import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A sheet with one button that pops true; destructive ones wear the error colours.
SheetLayout {
    id: root

    property string message
    property string confirmLabel
    property bool destructive: false

    subtitle: message
    error: destructive
    paddingBottom: Math.max(26 - bottomSafeInset, 10)

    Button {
        id: confirm
        objectName: "confirmButton"
        Layout.alignment: Qt.AlignHCenter
        highlighted: true
        padding: 16
        text: root.confirmLabel
        font.pixelSize: Theme.bodyLarge.pixelSize
        Material.background: root.destructive ? Theme.error : Theme.primary
        Material.foreground: root.destructive ? Theme.onError : Theme.onPrimary
        onClicked: Navigator.pop(true)
    }
}
