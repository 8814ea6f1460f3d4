import QtQuick
import Lumivex

// This computer's own card, in the paired colour: its model and the name others see.
Item {
    id: own

    // WebcamTabModel.thisDevice.
    property var device: ({})
    signal tapped

    implicitHeight: tile.implicitHeight + 10

    DeviceTile {
        id: tile
        x: 16
        width: parent.width - 32
        title: own.device.title ?? ""
        subtitles: [own.device.model ?? "", own.device.alias ?? ""]
        iconName: own.device.iconName ?? ""
        cardColor: Qt.tint(Theme.secondaryContainer, Theme.withAlpha(Theme.surfaceTint, 0.11))
        tappable: true
        onTapped: own.tapped()
    }
}
