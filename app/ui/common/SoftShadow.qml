import QtQuick

// A shadow without shader effects, which the software renderer lacks: a few widening layers of fading
// colour below the item it fills, deeper as `elevation` grows (nothing at 0).
Item {
    id: shadow

    property real elevation: 0
    property real radius: 0
    property color color: "black"

    visible: elevation > 0
    z: -1

    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            readonly property real spread: shadow.elevation * (index + 1) / 3
            x: -spread
            y: shadow.elevation / 2 - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, 0.18 * Math.min(1, shadow.elevation / 6))
        }
    }
}
