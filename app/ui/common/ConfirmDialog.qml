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
            text: Texts.common.cancel
            onClicked: Navigator.pop(false)
        },
        Button {
            objectName: "okButton"
            highlighted: true
            text: Texts.common.ok
            onClicked: Navigator.pop(true)
        }
    ]
}
