import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// One choice of the records page's source row: the source's name in at most two lines, after the icon of
// its device type when it has one. The chosen one is filled and outlined.
AbstractButton {
    id: chip

    property string label: ""
    property string iconName: ""
    property bool selected: false

    signal chosen

    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: 8
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    checkable: false
    onClicked: chip.chosen()

    background: Rectangle {
        radius: 8
        color: chip.selected ? Theme.secondaryContainer
             : chip.hovered ? Theme.withAlpha(Theme.onSurfaceVariant, 0.08) : Theme.withAlpha(Theme.surface, 0.6)
        border.width: 1
        border.color: chip.selected ? Theme.outline : Theme.outlineVariant
    }
    contentItem: RowLayout {
        spacing: 4
        IconGlyph {
            visible: chip.iconName !== ""
            name: chip.iconName
            size: 20
            color: chip.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            objectName: "sourceChipLabel"
            text: chip.label
            textFormat: Text.PlainText
            font: Theme.labelLarge
            color: chip.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            Layout.maximumWidth: 220
            Layout.alignment: Qt.AlignVCenter
            leftPadding: chip.iconName === "" ? 4 : 0
        }
    }
    Accessible.name: chip.label
    Accessible.checked: chip.selected
}
