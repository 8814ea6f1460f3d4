import QtQuick
import Lumivex

// A nearby computer's card: its name (" *" while unpaired), model and address; paired ones stand out.
Item {
    id: nearby

    // One tile of WebcamTabModel's lists.
    property var device: ({})
    signal tapped(string fingerprint)

    implicitHeight: tile.implicitHeight + 10

    DeviceTile {
        id: tile
        x: 16
        width: parent.width - 32
        title: nearby.device.title ?? ""
        subtitles: [nearby.device.model ?? "", nearby.device.ip ?? ""]
        iconName: nearby.device.iconName ?? ""
        cardColor: Qt.tint(nearby.device.paired ? Theme.secondaryContainer : Theme.surfaceContainerHigh,
                           Theme.withAlpha(Theme.surfaceTint, 0.11))
        tappable: true
        onTapped: nearby.tapped(nearby.device.fingerprint)
    }
}
