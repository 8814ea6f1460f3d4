import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A yes/no question: "Cancel" pops false, "OK" pops true; any other way out pops no value.
DialogLayout {
    id: root

    property string message

    Label {
        objectName: "confirmMessage"
        Layout.fillWidth: true
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: Navigator.pop(false)
        },
        Button {
            objectName: "okButton"
            text: Texts.common.ok
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.onPrimary
            // Drawn here: the style's filled background needs a shader effect that software rendering
            // leaves out.
            background: Rectangle {
                implicitWidth: 64
                implicitHeight: 40
                radius: height / 2
                color: Theme.primary
            }
            onClicked: Navigator.pop(true)
        }
    ]
}
