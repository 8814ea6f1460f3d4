import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// One item of the compact layout's bottom bar: the icon in a pill while selected, the label below.
AbstractButton {
    id: item
    property string iconName: ""
    property string selectedIconName: iconName
    property bool selected: false

    implicitHeight: 80
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    contentItem: ColumnLayout {
        spacing: 4
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 32
            radius: 16
            color: item.selected ? Theme.secondaryContainer : item.hovered ? Theme.withAlpha(Theme.onSurface, 0.08) : "transparent"
            FocusOverlay {
                control: item
                radius: parent.radius
            }
            IconGlyph {
                anchors.centerIn: parent
                name: item.selected ? item.selectedIconName : item.iconName
                color: item.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: item.text
            textFormat: Text.PlainText
            font: Theme.labelLarge
            color: item.selected ? Theme.onSurface : Theme.onSurfaceVariant
        }
    }
}
