import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A compact checkbox row: box, title, icon at the end. The icon dims while the row is off or disabled;
// a disabled row ignores taps.
ItemDelegate {
    id: root

    property string title
    // The icon by its code point (community: of the community font) or by its name in the icon table.
    property int iconCode: 0
    property bool iconCommunity: false
    property string iconName: ""
    property bool value: false

    // The Part's onChanged: the new value, on a tap of the row or of its box.
    signal toggledTo(bool value)

    leftPadding: 0
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 40
    onClicked: root.toggledTo(!root.value)

    contentItem: RowLayout {
        spacing: 8

        CheckBox {
            objectName: "checkbox"
            enabled: root.enabled
            checked: root.value
            // The row decides; the box only shows value.
            checkable: false
            onClicked: root.toggledTo(!root.value)
        }

        Label {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.bodyLarge
            color: Theme.onSurface
        }

        IconGlyph {
            objectName: "tileIcon"
            code: root.iconCode
            community: root.iconCommunity
            name: root.iconName
            readonly property bool dimmed: !root.enabled || !root.value
            color: dimmed ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.5)
                          : Theme.onSurfaceVariant
        }
    }
}
