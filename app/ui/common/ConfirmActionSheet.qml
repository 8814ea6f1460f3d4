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

    Item {
        Layout.fillWidth: true
        implicitHeight: confirm.implicitHeight

        Button {
            id: confirm
            objectName: "confirmButton"
            anchors.horizontalCenter: parent.horizontalCenter
            padding: 16
            text: root.confirmLabel
            font.pixelSize: Theme.bodyLarge.pixelSize
            font.capitalization: Font.MixedCase
            Material.foreground: root.destructive ? Theme.onError : Theme.onPrimary
            // Drawn here: the style's filled background needs a shader effect that software rendering leaves out.
            background: Rectangle {
                radius: height / 2
                color: root.destructive ? Theme.error : Theme.primary
            }
            onClicked: Navigator.pop(true)
        }
    }
}
