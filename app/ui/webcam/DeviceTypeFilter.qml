import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Which device types the webcam tab lists: a menu of check entries that stays open while they change.
ToolButton {
    id: filter

    // DeviceType indexes that are hidden now.
    property var hiddenTypes: []
    property bool offerThisDevice: false
    signal toggleType(int type)

    // The menu's own copy, so that an entry redraws at once while the setting is stored.
    property var shownHidden: hiddenTypes.slice()
    onHiddenTypesChanged: shownHidden = hiddenTypes.slice()

    objectName: "deviceTypeFilter"
    implicitWidth: 48
    implicitHeight: 48
    padding: 8
    contentItem: IconGlyph {
        name: "filter"
        color: Theme.onSurfaceVariant
    }
    ToolTip.text: Texts.deviceList.filterDevices
    ToolTip.visible: hovered
    onClicked: menu.open()

    function toggle(type) {
        const next = filter.shownHidden.slice();
        const at = next.indexOf(type);
        if (at >= 0)
            next.splice(at, 1);
        else
            next.push(type);
        filter.shownHidden = next;
        filter.toggleType(type);
    }

    component Entry: ItemDelegate {
        id: entry
        required property int type
        objectName: "filterEntry" + type
        readonly property bool hidden: filter.shownHidden.indexOf(type) >= 0
        width: menu.width
        contentItem: RowLayout {
            spacing: 12
            IconGlyph {
                objectName: "filterEntryCheck"
                code: entry.hidden ? 0xE158 : 0xEF46
                color: entry.hidden ? Theme.onSurfaceVariant : Theme.primary
            }
            Label {
                text: Texts.deviceTypes[entry.type]
                textFormat: Text.PlainText
                color: Theme.onSurface
                Layout.fillWidth: true
            }
        }
        onClicked: filter.toggle(type)
    }

    Menu {
        id: menu
        objectName: "deviceTypeMenu"
        y: filter.height
        width: 220
        // Drawn without the style's elevation shader, which the software renderer lacks.
        background: Rectangle {
            radius: 4
            color: Theme.surfaceContainer
            border.width: 1
            border.color: Theme.outlineVariant
        }
        Entry { type: 2 }
        Entry { type: 3 }
        MenuSeparator {
            visible: filter.offerThisDevice
            height: visible ? 16 : 0
        }
        Entry {
            type: 5
            visible: filter.offerThisDevice
            height: visible ? implicitHeight : 0
        }
    }
}
