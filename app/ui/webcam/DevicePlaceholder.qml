import QtQuick
import Lumivex

// A blank card where devices will appear; while a scan runs a light sweeps across it.
Item {
    id: placeholder

    property bool scanning: false

    implicitHeight: tile.implicitHeight + 10

    DeviceTile {
        id: tile
        x: 16
        width: parent.width - 32
        placeholder: true
        title: "PC, Mac, Windows"
        subtitles: ["Windows", "192.168.0.1"]
        cardColor: Theme.withAlpha(Theme.onSurfaceVariant, 0.3)
    }
    Item {
        x: tile.x
        width: tile.width
        height: tile.card.height
        clip: true
        visible: placeholder.scanning
        Rectangle {
            id: sweep
            objectName: "placeholderSweep"
            width: parent.width / 3
            height: parent.height * 3
            y: -parent.height
            rotation: 20
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#00ffffff" }
                GradientStop { position: 0.5; color: "#40ffffff" }
                GradientStop { position: 1; color: "#00ffffff" }
            }
            NumberAnimation on x {
                running: placeholder.scanning
                loops: Animation.Infinite
                from: -sweep.width * 1.5
                to: tile.width + sweep.width * 0.5
                duration: 3000
            }
        }
    }
}
