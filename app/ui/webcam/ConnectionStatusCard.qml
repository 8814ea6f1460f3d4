import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The card at the top of the webcam tab: which device views or records this device's webcam, with the
// button that ends that session at once; without an incoming session, the hint to pick a device.
Item {
    id: root
    objectName: "connectionStatusCard"

    property alias model: status
    readonly property bool active: status.hasSession

    implicitHeight: card.height + 8 + 12

    ConnectionStatusModel {
        id: status
    }

    // Elevation without shader effects: a soft shadow one step below the card.
    Rectangle {
        x: card.x
        y: card.y + 2
        width: card.width
        height: card.height
        radius: card.radius
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.54) : Qt.rgba(0, 0, 0, 31 / 255)
    }
    Rectangle {
        id: card
        objectName: "connectionStatusBackground"
        x: 16
        y: 8
        width: root.width - 32
        height: row.implicitHeight
        radius: 16
        color: root.active ? Theme.errorContainer : Theme.surface
        border.width: 2
        border.color: Theme.withAlpha(Theme.accentColorA, Theme.dark ? 0.45 : 0.55)

        RowLayout {
            id: row
            width: parent.width
            spacing: 0
            Item { implicitWidth: 12 }
            IconGlyph {
                objectName: "connectionStatusIcon"
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                Layout.alignment: Qt.AlignVCenter
                code: root.active ? (status.recording ? 0xF044B : 0xF0208) : 0xE33D
                community: root.active
                color: root.active ? Theme.onErrorContainer : Theme.primary
            }
            Item { implicitWidth: 8 }
            Label {
                objectName: "connectionStatusText"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                Layout.rightMargin: root.active ? 0 : 12
                text: status.text
                // Holds the controller's name.
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: root.active ? Theme.onSurface : Theme.onSurfaceVariant
            }
            Item {
                visible: root.active
                implicitWidth: 8
            }
            Button {
                objectName: "endSessionButton"
                visible: root.active
                flat: true
                font.capitalization: Font.MixedCase
                text: Texts.tray.endSession
                Material.foreground: Theme.onErrorContainer
                onClicked: status.endSession()
            }
        }
    }
}
