import QtQuick
import Lumivex

// Fills its space with the page background gradient laid out over gradientWidth × gradientHeight, starting
// offsetX to the left of this item (so a part of a page shows its slice of the whole page's gradient).
// The gradient runs from top centre to bottom centre, turned by 15 degrees about the centre of its area,
// the other way in right-to-left; beyond its ends the end colours hold.
Item {
    id: fill
    property real gradientWidth: width
    property real gradientHeight: height
    property real offsetX: 0
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    readonly property real reach: Math.max(1, Math.sqrt(gradientWidth * gradientWidth + gradientHeight * gradientHeight))
    readonly property real span: gradientHeight + 2 * reach

    clip: true

    Rectangle {
        width: 2 * fill.reach
        height: fill.span
        x: -fill.offsetX + fill.gradientWidth / 2 - width / 2
        y: fill.gradientHeight / 2 - height / 2
        rotation: fill.rightToLeft ? 15 : -15
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.pageGradientTop }
            GradientStop { position: fill.reach / fill.span; color: Theme.pageGradientTop }
            GradientStop { position: (fill.reach + 0.32 * fill.gradientHeight) / fill.span; color: Theme.pageGradientMiddle }
            GradientStop { position: (fill.reach + fill.gradientHeight) / fill.span; color: Theme.pageGradientBottom }
            GradientStop { position: 1; color: Theme.pageGradientBottom }
        }
    }
}
