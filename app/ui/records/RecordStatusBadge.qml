import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The mark of a broken record over its tile: the error glyph on a nearly opaque disc of the surface colour;
// hovering it names the status.
Rectangle {
    id: badge
    objectName: "recordStatusBadge"

    property int status: 7 // RecordStatus
    // The status label, shown as the tooltip.
    property string label: ""

    implicitWidth: 22
    implicitHeight: 22
    radius: width / 2
    color: Theme.withAlpha(Theme.surface, 0.9)

    IconGlyph {
        anchors.centerIn: parent
        name: "error"
        size: 16
        color: Theme.error
    }
    HoverHandler {
        id: hover
    }
    ToolTip.text: badge.label
    ToolTip.visible: hover.hovered && badge.label !== ""
    Accessible.name: badge.label
}
