import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The pair request page's large Approve or Decline button: a fixed size, a meaning colour, white text.
// It never takes the focus by a click, only by Tab, so a key typed elsewhere cannot press it.
Button {
    id: button

    property bool compact: false
    property int iconCode: 0
    property string label
    property color fill

    implicitWidth: compact ? 200 : 280
    implicitHeight: compact ? 70 : 100
    focusPolicy: Qt.TabFocus
    padding: 0

    contentItem: RowLayout {
        spacing: 12
        Item {
            Layout.fillWidth: true
        }
        IconGlyph {
            code: button.iconCode
            size: button.compact ? 28 : 40
            color: "white"
        }
        Label {
            text: button.label
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: "white"
        }
        Item {
            Layout.fillWidth: true
        }
    }

    // Drawn here: the style's filled background needs a shader effect that software rendering leaves out.
    background: Rectangle {
        radius: height / 2
        color: button.fill
        opacity: button.enabled ? 1 : 0.6
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: button.pressed ? 0.10 : button.hovered ? 0.08 : button.visualFocus ? 0.10 : 0
        }
    }
}
