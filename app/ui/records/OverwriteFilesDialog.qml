import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Asks before an export replaces files of the same names (one per line of the message): "Yes" pops true
// (overwrite), "No" pops false (the copies get free names), "Cancel" pops no value (nothing is exported).
DialogLayout {
    id: root

    property string message

    title: root.message.indexOf("\n") >= 0 ? Texts.records.saving.overwriteFilesQuestion
                                            : Texts.records.saving.overwriteFileQuestion
    insetPadding: 16
    verticalInsetPadding: 32

    Label {
        objectName: "overwriteMessage"
        Layout.fillWidth: true
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    actions: [
        Button {
            objectName: "overwriteYes"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.yes
            onClicked: Navigator.pop(true)
        },
        Button {
            objectName: "overwriteNo"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.no
            onClicked: Navigator.pop(false)
        },
        Button {
            objectName: "overwriteCancel"
            text: Texts.common.cancel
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
            onClicked: Navigator.pop()
        }
    ]
}
