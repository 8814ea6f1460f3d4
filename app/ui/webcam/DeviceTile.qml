import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The card of one device: its type icon, the title above short subtitle texts, and a large faint watermark
// cut off past the top trailing corner. Tappable cards are raised and outlined. As a placeholder, only
// blank boxes in the size of the texts show.
Item {
    id: tile

    property string title
    property var subtitles: []
    property string iconName
    property color cardColor: Theme.surfaceContainerHigh
    property color iconColor: Theme.onSurface
    property bool tappable: false
    property bool placeholder: false
    property color boxColor: Theme.withAlpha(Theme.outline, 0.07)
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    // The card itself, for overlays that must be clipped like it.
    readonly property alias card: card

    signal tapped

    implicitHeight: card.height

    // Elevation without shader effects: a soft shadow one step below the card.
    Rectangle {
        visible: tile.tappable
        x: card.x
        y: card.y + 2
        width: card.width
        height: card.height
        radius: card.radius
        color: Theme.withAlpha(Theme.shadow, Theme.dark ? 0.35 : 0.12)
    }
    Rectangle {
        id: card
        width: parent.width
        height: Math.max(60, texts.implicitHeight) + 32
        radius: 16
        color: tile.cardColor
        clip: true
        border.width: tile.tappable ? 1 : 0
        border.color: Theme.withAlpha(Theme.primary, Theme.dark ? 0.22 : 0.14)

        IconGlyph {
            visible: !tile.placeholder
            name: tile.iconName
            size: 200
            color: Theme.withAlpha(Theme.primary, Theme.dark ? 0.08 : 0.045)
            x: tile.rightToLeft ? -5 : card.width - width + 5
            y: -5
        }
        RowLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 16
            Item {
                implicitWidth: 40
                implicitHeight: 40
                Layout.alignment: Qt.AlignVCenter
                IconGlyph {
                    visible: !tile.placeholder
                    name: tile.iconName
                    size: 40
                    color: tile.iconColor
                }
                Rectangle {
                    visible: tile.placeholder
                    anchors.fill: parent
                    radius: 8
                    color: tile.boxColor
                }
            }
            ColumnLayout {
                id: texts
                spacing: 4
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Label {
                    objectName: "deviceTileTitle"
                    text: tile.title
                    textFormat: Text.PlainText
                    font: Theme.titleMedium
                    color: tile.placeholder ? "transparent" : Theme.onSurface
                    // The start side whatever the name's own direction (mirrored in right-to-left).
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: !tile.placeholder
                    background: Rectangle {
                        visible: tile.placeholder
                        radius: 4
                        color: tile.boxColor
                    }
                }
                Flow {
                    spacing: 10
                    Layout.fillWidth: true
                    Repeater {
                        model: tile.subtitles
                        delegate: Label {
                            id: subtitle
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            font: Theme.bodyMedium
                            color: tile.placeholder ? "transparent" : Theme.onSurfaceVariant
                            horizontalAlignment: Text.AlignLeft
                            wrapMode: Text.Wrap
                            // Short texts keep their own width; a long one wraps at the row's width.
                            width: Math.min(Math.ceil(natural.advanceWidth) + 1, parent ? parent.width : 0)
                            TextMetrics {
                                id: natural
                                font: subtitle.font
                                text: subtitle.text
                            }
                            background: Rectangle {
                                visible: tile.placeholder
                                radius: 4
                                color: tile.boxColor
                            }
                        }
                    }
                }
            }
        }
        // A button over the whole card, so that Tab reaches it and Space opens it as a tap does.
        AbstractButton {
            id: button
            objectName: "deviceTileButton"
            anchors.fill: parent
            enabled: tile.tappable
            focusPolicy: Qt.TabFocus
            Accessible.name: tile.title
            background: FocusOverlay {
                control: button
                radius: card.radius
            }
            onClicked: tile.tapped()
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
