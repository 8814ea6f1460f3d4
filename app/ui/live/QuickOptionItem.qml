import QtQuick
import QtQuick.Controls.Material
import Lumivex

// An option on the fullscreen overlay: a white icon, in the accent colour with a faint disc while checked.
// Disabled without a handler.
RoundButton {
    id: option
    property string label: ""
    property int iconCode: 0
    property string iconName: ""
    property bool canTap: false

    signal tap

    readonly property color accent: Theme.dark ? Theme.primary : Theme.primaryContainer

    enabled: canTap
    implicitWidth: 48
    implicitHeight: 48
    padding: 12
    flat: true
    focusPolicy: Qt.TabFocus
    onClicked: tap()

    background: Item {
        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            visible: option.checked
            color: Qt.rgba(1, 1, 1, 31 / 255)
        }
        FocusOverlay {
            control: option
            anchors.fill: undefined
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            tint: "white"
        }
    }
    contentItem: IconGlyph {
        code: option.iconCode
        name: option.iconName
        color: !option.enabled ? Qt.rgba(1, 1, 1, 98 / 255) : option.checked ? option.accent : "white"
    }
    ToolTip.text: label
    ToolTip.visible: hovered
    Accessible.name: label
}
