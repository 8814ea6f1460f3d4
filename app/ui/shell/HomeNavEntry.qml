import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// One entry of the drawer and of the side panel: an icon (its selected form while selected) and a label.
ItemDelegate {
    id: entry
    property string iconName: ""
    property string selectedIconName: iconName
    property int iconCode: 0
    property bool selected: false
    property bool errorStyle: false
    readonly property color contentColor: errorStyle ? Theme.error
                                        : selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant

    implicitHeight: 56
    leftPadding: 16
    rightPadding: 24
    highlighted: selected
    focusPolicy: Qt.TabFocus
    background: Rectangle {
        implicitHeight: 56
        radius: 28
        color: entry.selected ? Theme.secondaryContainer : entry.hovered ? Theme.withAlpha(Theme.onSurface, 0.08) : "transparent"
        FocusOverlay {
            control: entry
            radius: parent.radius
            tint: entry.contentColor
        }
    }
    contentItem: RowLayout {
        spacing: 12
        IconGlyph {
            name: entry.iconCode !== 0 ? "" : (entry.selected ? entry.selectedIconName : entry.iconName)
            code: entry.iconCode
            color: entry.contentColor
        }
        Label {
            text: entry.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.labelLarge
            color: entry.contentColor
            Layout.fillWidth: true
        }
    }
}
