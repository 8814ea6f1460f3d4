import QtQuick
import Lumivex

// A nearby computer's card: its name (" *" while unpaired), model and address; paired ones stand out.
// As a delegate of WebcamTabModel's lists it takes its row's roles.
Item {
    id: nearby

    required property string fingerprint
    required property string title
    required property string deviceModel
    required property string ip
    required property bool paired
    required property string iconName
    signal tapped(string fingerprint)

    implicitHeight: tile.implicitHeight + 10

    DeviceTile {
        id: tile
        x: 16
        width: parent.width - 32
        title: nearby.title
        subtitles: [nearby.deviceModel, nearby.ip]
        iconName: nearby.iconName
        cardColor: Qt.tint(nearby.paired ? Theme.secondaryContainer : Theme.surfaceContainerHigh,
                           Theme.withAlpha(Theme.surfaceTint, 0.11))
        tappable: true
        onTapped: nearby.tapped(nearby.fingerprint)
    }
}
