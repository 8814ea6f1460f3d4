import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A record's own menu: the entries it is offered ("retry", "cancelTransfer", "open", "save", "share",
// "delete"), in that order. Without entries only an empty place of the button's size remains.
Item {
    id: root

    property var entries: []
    property bool isVideo: false
    // On a list tile (else a grid tile): the icon takes another form.
    property bool listLayout: true
    // The page is in its grid view: the opened menu is drawn in the surface colour.
    property bool gridView: false
    // Where the menu's button is, in window coordinates; anchors what the entries open (the share sheet).
    readonly property rect rectInWindow: {
        void (root.x + root.y + root.width + root.height);
        return button.mapToItem(null, 0, 0, button.width, button.height);
    }

    signal chosen(string entry)

    implicitWidth: 48
    implicitHeight: 48

    function has(entry) {
        return root.entries.indexOf(entry) >= 0;
    }

    ToolButton {
        id: button
        objectName: "recordMenuButton"
        anchors.fill: parent
        visible: root.entries.length > 0
        padding: 12
        contentItem: IconGlyph {
            name: root.listLayout ? "more" : "more-horiz"
            color: Theme.onSurfaceVariant
        }
        onClicked: root.openMenu()
    }

    // Built on first use: a menu in every tile made each one many times dearer to create.
    property Menu menu: null
    function openMenu() {
        if (!root.menu)
            root.menu = menuComponent.createObject(root);
        root.menu.open();
    }

    component Entry: MenuItem {
        id: entry
        required property string entryName
        property string iconName: ""
        property color entryColor: Theme.onSurface
        objectName: "recordMenu-" + entryName
        visible: root.has(entryName)
        height: visible ? 48 : 0
        contentItem: RowLayout {
            spacing: 12
            Item {
                implicitWidth: 24
                implicitHeight: 24
                IconGlyph {
                    anchors.centerIn: parent
                    name: entry.iconName
                    color: entry.entryColor
                }
            }
            Label {
                text: entry.text
                textFormat: Text.PlainText
                color: entry.entryColor
                Layout.fillWidth: true
            }
        }
        onTriggered: root.chosen(entryName)
    }

    Component {
        id: menuComponent
        Menu {
            objectName: "recordMenu"
            y: button.height
            // Drawn without the style's elevation shader, which the software renderer lacks.
            background: Rectangle {
                implicitWidth: 200
                radius: 4
                color: root.gridView ? Theme.surface : Theme.surfaceContainer
                border.width: 1
                border.color: Theme.outlineVariant
            }
            Entry {
                entryName: "retry"
                text: Texts.transfer.retryTransfer
                iconName: "refresh"
            }
            Entry {
                entryName: "cancelTransfer"
                text: Texts.transfer.cancelTransfer
                iconName: "close"
            }
            Entry {
                entryName: "open"
                text: root.isVideo ? Texts.actions.play : Texts.actions.open
                iconName: root.isVideo ? "play" : "open"
            }
            Entry {
                entryName: "save"
                text: Texts.actions.save
                iconName: "save"
            }
            Entry {
                entryName: "share"
                text: Texts.actions.share
                iconName: "share"
            }
            MenuSeparator {
                objectName: "recordMenuDivider"
                visible: root.has("delete") && root.entries.length > 1
                height: visible ? implicitHeight : 0
            }
            Entry {
                entryName: "delete"
                text: Texts.actions.delete
                iconName: "delete"
                entryColor: Theme.error
            }
        }
    }
}
