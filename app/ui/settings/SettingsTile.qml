import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A settings row that does something on a tap: an icon, a title, an optional one-line subtitle and an
// optional item at the end.
ItemDelegate {
    id: tile
    property string title: ""
    property string subtitle: ""
    property string iconName: ""
    property int iconCode: 0
    property alias trailing: trailingSlot.data

    Layout.fillWidth: true
    focusPolicy: Qt.TabFocus
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8

    contentItem: RowLayout {
        spacing: 16
        IconGlyph {
            code: tile.iconCode
            name: tile.iconName
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Label {
                text: tile.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
                Layout.fillWidth: true
            }
            Label {
                objectName: "tileSubtitle"
                visible: tile.subtitle.length > 0
                // Camera labels come from the system: plain text, one line.
                text: tile.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                Layout.fillWidth: true
            }
        }
        Item {
            id: trailingSlot
            visible: children.length > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
