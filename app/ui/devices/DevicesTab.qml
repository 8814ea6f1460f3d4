import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The home page's devices tab: this device's name and the paired devices in the user's order.
Item {
    id: tab
    objectName: "devicesTab"

    property alias model: tabModel
    readonly property bool wide: !AppLayout.isCompact(width)
    readonly property bool roomy: wide || width >= 500
    readonly property var column: AppLayout.contentLayout(width, 16, 16)
    readonly property real listPadding: roomy ? (wide ? 16 : 8) : 0
    // Where the centred column starts; the list itself spans the tab so that it scrolls anywhere on it.
    readonly property real rowX: roomy ? column.left : 0

    DevicesTabModel {
        id: tabModel
    }

    Component {
        id: cardComponent
        Item {
            width: tab.width
            // The list makes its header after its first rows; it is read first.
            Component.onCompleted: TabOrder.putFirst(this)
            implicitHeight: card.implicitHeight + card.anchors.topMargin + card.anchors.bottomMargin
            OwnDeviceCard {
                id: card
                anchors.fill: parent
                anchors.leftMargin: tab.roomy ? tab.rowX : 16
                anchors.rightMargin: tab.roomy ? tab.column.right : 16
                anchors.topMargin: tab.roomy ? 0 : 8
                anchors.bottomMargin: 8
                alias: tabModel.ownAlias
                roomy: tab.roomy
                onEditName: tabModel.editOwnDeviceName()
            }
        }
    }

    ReorderableItemList {
        id: list
        objectName: "pairedDeviceList"
        visible: tabModel.devices.length > 0
        anchors.fill: parent
        padding: tab.listPadding
        items: tabModel.devices
        // One card at a time: the empty view below has its own.
        header: visible ? cardComponent : null
        onMoved: (from, to) => tabModel.onMove(from, to)
        delegate: ItemDelegate {
            id: row
            objectName: "pairedDevice_" + index
            required property var modelData
            required property int index
            readonly property bool dragged: list.draggedIndex === index
            x: tab.rowX
            width: tab.roomy ? tab.column.width : list.width
            z: dragged ? 2 : 1
            transform: Translate { y: row.dragged ? list.draggedY : 0 }
            leftPadding: 16
            rightPadding: 0
            focusPolicy: Qt.TabFocus
            onClicked: tabModel.editPairedDevice(modelData.id)
            background: Rectangle {
                // The dragged row is lifted, its shadow in its own colour.
                property real lift: row.dragged ? 6 : 0
                Behavior on lift {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.Bezier
                        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                    }
                }
                objectName: "pairedDeviceBackground"
                radius: tab.roomy ? 16 : 0
                color: row.dragged ? Theme.secondaryContainer
                                   : row.down || row.hovered ? Theme.withAlpha(Theme.onSurface, 0.08) : "transparent"
                Behavior on color { ColorAnimation { duration: 200 } }
                SoftShadow {
                    anchors.fill: parent
                    elevation: parent.lift
                    radius: parent.radius
                    color: Theme.secondaryContainer
                }
                FocusOverlay {
                    control: row
                    radius: parent.radius
                }
            }
            contentItem: RowLayout {
                spacing: 16
                IconGlyph {
                    name: row.modelData.iconName
                    size: 40
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "pairedDeviceName"
                    Layout.fillWidth: true
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
                ToolButton {
                    objectName: "unpairButton"
                    contentItem: IconGlyph {
                        code: 0xF0A7A
                        community: true
                        size: 24
                        color: Theme.error
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: Texts.actions.delete
                    onClicked: tabModel.confirmUnpairDevice(row.modelData.id)
                }
                ReorderDragHandle {
                    index: row.index
                    onDragYChanged: if (active) list.dragMoved(row.index, dragY)
                    onReleased: dy => list.dropRow(row.index, dy)
                }
            }
        }
    }

    // Without paired devices: the card and, below it, the empty list's text.
    Flickable {
        objectName: "emptyDevices"
        visible: !list.visible
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height + 1, empty.implicitHeight)
        boundsBehavior: Flickable.DragAndOvershootBounds
        ColumnLayout {
            id: empty
            y: tab.listPadding
            width: parent.width
            height: parent.height - y
            // The card keeps 8 px below it: that is the gap to the text.
            spacing: 0
            Loader {
                Layout.fillWidth: true
                active: !list.visible
                sourceComponent: cardComponent
            }
            Label {
                objectName: "noPairedDevices"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: Texts.deviceList.noPairedDevices
                color: Theme.withAlpha(Theme.onSurface, 0.5)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
