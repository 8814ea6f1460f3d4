import QtQuick
import Lumivex

// The page background behind a part of a page (a header, a side panel): the base colour and the slice of
// the page gradient that lies there when the gradient covers gradientWidth × gradientHeight and this part
// starts offsetX from its left edge.
Item {
    id: background
    property real gradientWidth: width
    property real gradientHeight: height
    property real offsetX: 0
    property color baseColor: Theme.surface

    opacity: Theme.dark ? 0.93 : 0.95

    Rectangle {
        anchors.fill: parent
        color: background.baseColor
    }
    GradientFill {
        anchors.fill: parent
        gradientWidth: background.gradientWidth
        gradientHeight: background.gradientHeight
        offsetX: background.offsetX
    }
}
