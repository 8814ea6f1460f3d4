import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The app's one snack bar, attached to the bottom edge across the full width. A new one replaces the
// shown one at once and slides in; one that closes slides out, still taking the pointer meanwhile, so
// that a click meant for it does not land on what it covered.
Rectangle {
    id: bar
    objectName: "snackBar"
    // What it shows: kept while it slides out, after the messenger has let it go.
    property var shown: ({})
    property int serial: -1
    property bool open: false
    readonly property color contentColor: shown.hasTextColor ? shown.textColor
                                        : shown.error ? Theme.onError : Theme.onInverseSurface

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    visible: open || leave.running
    height: Math.max(48, row.implicitHeight + 12)
    color: shown.hasBackgroundColor ? shown.backgroundColor
         : shown.error ? Theme.error : Theme.inverseSurface
    clip: true
    z: 1000

    function keep() {
        bar.shown = {
            message: SnackBars.message,
            icon: SnackBars.icon,
            error: SnackBars.error,
            showCloseIcon: SnackBars.showCloseIcon,
            actionLabel: SnackBars.actionLabel,
            hasTextColor: SnackBars.hasTextColor,
            textColor: SnackBars.textColor,
            hasBackgroundColor: SnackBars.hasBackgroundColor,
            backgroundColor: SnackBars.backgroundColor
        };
    }
    Component.onCompleted: {
        keep();
        serial = SnackBars.serial;
        open = SnackBars.visible;
    }

    transform: Translate { id: slide }
    Connections {
        target: SnackBars
        function onChanged() {
            if (SnackBars.visible) {
                if (SnackBars.serial !== bar.serial) {
                    bar.serial = SnackBars.serial;
                    leave.stop();
                    enter.restart();
                }
                bar.keep();
                bar.open = true;
            } else if (bar.open) {
                enter.stop();
                leave.start();
                bar.open = false;
            }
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
    NumberAnimation {
        id: leave
        target: slide
        property: "y"
        to: bar.height
        duration: 250
        easing.type: Easing.InCubic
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
            code: bar.shown.icon ?? 0
            color: bar.contentColor
            Layout.alignment: Qt.AlignVCenter
        }
        Item {
            implicitWidth: 10
        }
        Label {
            objectName: "snackBarMessage"
            text: bar.shown.message ?? ""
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
            visible: !!bar.shown.actionLabel
            text: bar.shown.actionLabel ?? ""
            flat: true
            Material.foreground: Theme.inversePrimary
            onClicked: SnackBars.triggerAction()
        }
        ToolButton {
            objectName: "snackBarClose"
            visible: !!bar.shown.showCloseIcon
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
