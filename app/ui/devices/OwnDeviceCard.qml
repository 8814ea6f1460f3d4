import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Under which name other devices see this one, with the button to rename it.
Pane {
    id: card
    objectName: "ownDeviceCard"

    property string alias
    property bool roomy: false
    signal editName

    padding: 0
    Material.elevation: 4
    background: Rectangle {
        radius: 16
        color: Theme.surfaceContainerLow
        border.width: 2
        border.color: Theme.withAlpha(Theme.outlineVariant, Theme.dark ? 0.45 : 0.55)
    }

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 16
            text: Texts.server.seenAs
            color: Theme.onSurfaceVariant
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 4
            spacing: 0
            Item { implicitWidth: 12 }
            Label {
                objectName: "ownDeviceAlias"
                Layout.fillWidth: true
                text: card.alias
                // A peer never sets this name, but the server's alias comes from a free text field.
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                color: Theme.onSurface
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            ToolButton {
                objectName: "editOwnNameButton"
                contentItem: IconGlyph {
                    name: "edit"
                    size: 18
                    color: Theme.onSurfaceVariant
                }
                ToolTip.visible: hovered
                ToolTip.text: Texts.devices.editName
                onClicked: card.editName()
            }
        }
    }
}
