import QtQuick
import Lumivex

// The transfer's progress as a ring with its percentage inside, read out as one element.
Item {
    id: ring
    property real progress: 0
    property color colour: Theme.primary
    property color textColour: Theme.onSurfaceVariant
    property real size: 48

    // The space it was given decides between the small and the large ring: callers let it fill the area
    // it may use, and the disc is centred in it.
    readonly property real available: width > 0 && height > 0 ? Math.min(width, height) : size
    readonly property bool small: available < 64
    readonly property real diameter: Math.min(small ? Math.min(size, 30) : size, Math.max(available - 8, 20))

    implicitWidth: size
    implicitHeight: size
    readonly property string accessibleName: RecordThumbnails.transferRingLabel(progress)
    Accessible.role: Accessible.ProgressBar
    Accessible.name: accessibleName

    Item {
        objectName: "transferRingDisc"
        anchors.centerIn: parent
        width: ring.diameter
        height: ring.diameter

        ProgressArc {
            anchors.fill: parent
            value: ring.progress
            colour: ring.colour
            trackColour: Theme.withAlpha(ring.colour, 0.3)
            strokeWidth: ring.small ? 2.5 : 3.5
            Accessible.ignored: true
        }
        Text {
            objectName: "transferRingPercent"
            anchors.fill: parent
            anchors.margins: 4
            text: RecordThumbnails.percentText(ring.progress)
            textFormat: Text.PlainText
            color: ring.textColour
            font.bold: true
            font.pixelSize: ring.small ? 9 : 12
            fontSizeMode: Text.Fit
            minimumPixelSize: 4
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
    }
}
