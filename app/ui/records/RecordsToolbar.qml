import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The bar that floats over the records page while selecting: close, the selected count, save, share,
// delete and a menu to select all or invert. Out of selection mode it fades and sinks away, still
// showing its last numbers.
Item {
    id: bar
    objectName: "recordsToolbar"

    property bool shown: false
    property int selectedCount: 0
    property int selectableCount: 0
    property bool saveEnabled: false
    property bool shareEnabled: false
    property bool deleteEnabled: false

    signal closeClicked
    signal saveClicked
    // The share button's rectangle in window coordinates anchors the share sheet.
    signal shareClicked(rect anchorInWindow)
    signal deleteClicked
    signal selectAllClicked
    signal invertClicked

    readonly property color barColor: Theme.dark ? Theme.primaryContainer : Theme.primary
    readonly property color contentColor: Theme.dark ? Theme.onPrimaryContainer : Theme.onPrimary
    readonly property var easing: [0.215, 0.61, 0.355, 1.0, 1, 1]

    width: Math.min(500, Math.max(0, (parent ? parent.width : 532) - 32))
    height: 56
    opacity: shown ? 1 : 0
    enabled: shown
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation {
            duration: 350
            easing.type: Easing.Bezier
            easing.bezierCurve: bar.easing
        }
    }
    transform: Translate {
        y: bar.shown ? 0 : bar.height * 2 / 7
        Behavior on y {
            NumberAnimation {
                duration: 350
                easing.type: Easing.Bezier
                easing.bezierCurve: bar.easing
            }
        }
    }

    // Raised without the style's shader effects: a soft shadow below the surface.
    Rectangle {
        x: 0
        y: 3
        width: parent.width
        height: parent.height
        radius: 16
        color: Theme.withAlpha(Theme.shadow, Theme.dark ? 0.45 : 0.2)
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: bar.barColor
    }
    // Taps between the buttons do not reach the records below.
    MouseArea {
        anchors.fill: parent
    }

    component BarButton: ToolButton {
        id: button
        property string iconName
        property string tip
        implicitWidth: 48
        implicitHeight: 48
        padding: 12
        contentItem: IconGlyph {
            name: button.iconName
            color: button.enabled ? bar.contentColor : Theme.withAlpha(bar.contentColor, 0.38)
        }
        ToolTip.text: tip
        ToolTip.visible: hovered
        Accessible.name: tip
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 0

        BarButton {
            objectName: "toolbarClose"
            iconName: "close"
            tip: Texts.common.cancel
            onClicked: bar.closeClicked()
        }
        Label {
            objectName: "toolbarCount"
            text: String(bar.selectedCount)
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: bar.contentColor
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            leftPadding: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        BarButton {
            objectName: "toolbarSave"
            iconName: "save"
            tip: Texts.actions.save
            enabled: bar.saveEnabled
            onClicked: bar.saveClicked()
        }
        BarButton {
            id: shareButton
            objectName: "toolbarShare"
            iconName: "share"
            tip: Texts.actions.share
            enabled: bar.shareEnabled
            onClicked: bar.shareClicked(shareButton.mapToItem(null, 0, 0, shareButton.width, shareButton.height))
        }
        BarButton {
            objectName: "toolbarDelete"
            iconName: "delete"
            tip: Texts.actions.delete
            enabled: bar.deleteEnabled
            onClicked: bar.deleteClicked()
        }
        BarButton {
            id: moreButton
            objectName: "toolbarMore"
            iconName: "more"
            tip: Texts.actions.more
            onClicked: selectionMenu.open()

            Menu {
                id: selectionMenu
                objectName: "toolbarMenu"
                y: -108
                enter: null
                exit: null
                background: Rectangle {
                    implicitWidth: 200
                    radius: 4
                    color: Theme.surfaceContainer
                    border.width: 1
                    border.color: Theme.outlineVariant
                }
                MenuItem {
                    objectName: "toolbarSelectAll"
                    height: 48
                    text: Texts.actions.selectAll
                    enabled: bar.selectedCount < bar.selectableCount
                    onTriggered: bar.selectAllClicked()
                }
                MenuItem {
                    objectName: "toolbarInvert"
                    height: 48
                    text: Texts.actions.invertSelection
                    onTriggered: bar.invertClicked()
                }
            }
        }
    }
}
