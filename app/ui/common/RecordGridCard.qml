import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The frame of a record's grid tile: a raised card whose child (the thumbnail) fills it, with an ink
// layer over it that takes taps and long presses.
Item {
    id: card
    default property alias content: holder.data
    signal tapped()
    signal longPressed()

    Pane {
        anchors.fill: parent
        anchors.margins: 6
        padding: 0
        Material.elevation: 6
        background: Rectangle {
            color: Theme.surfaceElevation3
            radius: 16
            border.width: 1
            border.color: Theme.withAlpha(Theme.primary, Theme.dark ? 0.22 : 0.14)
        }
        Item {
            id: holder
            anchors.fill: parent
            anchors.margins: 1
            clip: true
        }
        ItemDelegate {
            id: ink
            objectName: "recordGridInk"
            anchors.fill: parent
            focusPolicy: Qt.TabFocus
            onClicked: card.tapped()
            onPressAndHold: card.longPressed()
            background: Rectangle {
                radius: 16
                color: parent.down ? Theme.withAlpha(Theme.onSurface, 0.1)
                     : parent.hovered ? Theme.withAlpha(Theme.onSurface, 0.06) : "transparent"
                Behavior on color {
                    ColorAnimation { duration: 200 }
                }
                FocusOverlay {
                    control: ink
                    radius: 16
                }
            }
        }
    }
}
