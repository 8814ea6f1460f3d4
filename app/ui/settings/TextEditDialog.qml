import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Edits one line of text: "OK" or Enter pops the text without blanks around it (possibly empty), "Cancel"
// and every other way out pop no value.
DialogLayout {
    id: root

    property string initialText
    // One pop only: a second Enter must not close the route below this one.
    property bool closed: false

    initialFocus: field

    function submit() {
        if (root.closed)
            return;
        root.closed = true;
        Navigator.pop(field.text.trim());
    }

    TextField {
        id: field
        objectName: "textEditField"
        Layout.fillWidth: true
        text: root.initialText
        font: Theme.bodyLarge
        onAccepted: root.submit()
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: {
                if (root.closed)
                    return;
                root.closed = true;
                Navigator.pop();
            }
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
            onClicked: root.submit()
        }
    ]
}
