import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// One choice among options (a list of {value, label}, shown in order). A tap on another entry pops its
// value; the marked entry pops it again only when reselectable, else the tap does nothing. "Cancel" and
// every other way out pop no value.
DialogLayout {
    id: root

    property var selected: undefined
    property var options: []
    property bool reselectable: false

    limitWidth: false

    Repeater {
        model: root.options
        delegate: RadioDelegate {
            required property var modelData
            required property int index
            objectName: "choice" + index
            Layout.fillWidth: true
            text: modelData.label
            checked: root.selected !== undefined && root.selected !== null && modelData.value === root.selected
            // The check mark follows selected only; a tap decides by itself what happens.
            checkable: false
            id: row
            // Option labels may come from peers (camera names): plain text only.
            contentItem: Label {
                leftPadding: row.mirrored ? row.indicator.width + row.spacing : 0
                rightPadding: row.mirrored ? 0 : row.indicator.width + row.spacing
                text: row.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                if (!checked || root.reselectable)
                    Navigator.pop(modelData.value)
            }
        }
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: Navigator.pop()
        }
    ]
}
