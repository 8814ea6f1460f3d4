import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A settings row with an icon, a title and a switch; a tap anywhere on the row flips the switch.
ItemDelegate {
    id: tile
    property string title: ""
    // A second line under the title; none when empty.
    property string subtitle: ""
    property int iconCode: 0
    property string iconName: ""
    property bool value: false
    signal changed(bool value)

    Layout.fillWidth: true
    leftPadding: 16
    rightPadding: 16
    topPadding: 6
    bottomPadding: 6
    onClicked: tile.changed(!tile.value)

    contentItem: RowLayout {
        spacing: 16
        IconGlyph {
            visible: tile.iconCode !== 0 || tile.iconName !== ""
            code: tile.iconCode
            name: tile.iconName
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: tile.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
                Layout.fillWidth: true
            }
            Label {
                visible: tile.subtitle !== ""
                text: tile.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                Layout.fillWidth: true
            }
        }
        FlatSwitch {
            objectName: "tileSwitch"
            checked: tile.value
            // The switch reports the flip; the row's value follows the setting it shows.
            onToggled: {
                const next = checked;
                checked = Qt.binding(() => tile.value);
                tile.changed(next);
            }
        }
    }
}
