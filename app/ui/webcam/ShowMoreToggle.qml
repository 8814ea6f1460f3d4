import QtQuick
import QtQuick.Controls.Material
import Lumivex

// Shows or hides the hidden part of the list; tells which state it displayed when pressed.
Item {
    id: toggle

    property bool expanded: false
    signal toggled(bool shownBefore)

    implicitHeight: button.implicitHeight

    ToolButton {
        id: button
        objectName: "showMoreToggle"
        anchors.horizontalCenter: parent.horizontalCenter
        implicitWidth: 40
        implicitHeight: 40
        padding: 8
        contentItem: IconGlyph {
            name: "expand"
            color: Theme.outline
            rotation: toggle.expanded ? 180 : 0
            Behavior on rotation {
                NumberAnimation { duration: 200 }
            }
        }
        ToolTip.text: toggle.expanded ? Texts.actions.showLess : Texts.actions.showMore
        ToolTip.visible: hovered
        onClicked: toggle.toggled(toggle.expanded)
    }
}
