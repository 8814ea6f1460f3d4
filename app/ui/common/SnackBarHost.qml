import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The app's one snack bar, attached to the bottom edge across the full width. A new one replaces the
// shown one at once; it slides in, and goes without a closing animation.
Rectangle {
    id: bar
    objectName: "snackBar"
    readonly property color contentColor: SnackBars.hasTextColor ? SnackBars.textColor
                                        : SnackBars.error ? Theme.onError : Theme.onInverseSurface

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    visible: SnackBars.visible
    height: Math.max(48, row.implicitHeight + 12)
    color: SnackBars.hasBackgroundColor ? SnackBars.backgroundColor
         : SnackBars.error ? Theme.error : Theme.inverseSurface
    clip: true
    z: 1000

    transform: Translate { id: slide }
    Connections {
        target: SnackBars
        function onSerialChanged() {
            enter.restart();
        }
    }
    NumberAnimation {
        id: enter
        target: slide
        property: "y"
        from: bar.height
        to: 0
        duration: 150
        easing.type: Easing.OutCubic
    }

    // Touches on the bar stay on it; a swipe down dismisses it.
    MouseArea {
        anchors.fill: parent
        property real startY: 0
        onPressed: mouse => startY = mouse.y
        onReleased: mouse => {
            if (mouse.y - startY > 24)
                SnackBars.dismiss();
        }
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 0

        IconGlyph {
            code: SnackBars.icon
            color: bar.contentColor
            Layout.alignment: Qt.AlignVCenter
        }
        Item {
            implicitWidth: 10
        }
        Label {
            objectName: "snackBarMessage"
            text: SnackBars.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: bar.contentColor
            font: Theme.bodyMedium
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
        }
        Button {
            objectName: "snackBarAction"
            visible: SnackBars.actionLabel !== ""
            text: SnackBars.actionLabel
            flat: true
            Material.foreground: Theme.inversePrimary
            onClicked: SnackBars.triggerAction()
        }
        ToolButton {
            objectName: "snackBarClose"
            visible: SnackBars.showCloseIcon
            onClicked: SnackBars.dismiss()
            contentItem: IconGlyph {
                code: 0xE16A
                color: bar.contentColor
            }
            ToolTip.text: Texts.actions.close
            ToolTip.visible: hovered
        }
    }
}
