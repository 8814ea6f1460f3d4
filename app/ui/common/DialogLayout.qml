import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The frame of a modal dialog: title, scrolling content and a row of actions at the bottom end. Title and
// content are at most 372 wide; the dialog keeps insetPadding (40 by default) from the window's edges.
Rectangle {
    id: root
    objectName: "dialogCard"

    property string title
    // Replaces the title text when set (a row with a button, say).
    property Component titleComponent: null
    // The outer margin to the window's edges; null for the default.
    property var insetPadding: null
    // The margin above and below, when it differs from the one at the sides.
    property var verticalInsetPadding: null
    // Without the width limit: for lists that want the dialog's full width.
    property bool limitWidth: true
    // What takes the keyboard focus when the dialog opens (a text field), instead of the dialog itself.
    property Item initialFocus: null
    default property alias content: contentColumn.data
    property alias actions: actionRow.data

    readonly property real margin: insetPadding === null ? 40 : insetPadding
    readonly property real verticalMargin: verticalInsetPadding === null ? margin : verticalInsetPadding
    readonly property real maxInnerWidth: limitWidth ? 372 : 560 - 48
    // The route shows the dialog centred in the window.
    readonly property real windowWidth: Window.width > 0 ? Window.width : 800
    readonly property real windowHeight: Window.height > 0 ? Window.height : 600

    width: Math.max(0, Math.min(windowWidth - 2 * margin,
                                Math.max(280, Math.min(maxInnerWidth, column.implicitWidth) + 48)))
    height: Math.max(0, Math.min(windowHeight - 2 * verticalMargin, column.implicitHeight + 48))
    radius: 28
    color: Theme.surfaceContainerHigh
    focus: true

    // The route gives the dialog the focus once it is loaded; the chosen item takes it on.
    onActiveFocusChanged: {
        if (activeFocus && initialFocus)
            initialFocus.forceActiveFocus();
    }

    // Taps on the card never reach the barrier behind it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Loader {
            Layout.fillWidth: true
            Layout.maximumWidth: root.maxInnerWidth
            active: root.titleComponent !== null || root.title.length > 0
            sourceComponent: root.titleComponent !== null ? root.titleComponent : titleText
        }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumWidth: root.maxInnerWidth
            Layout.preferredHeight: contentColumn.implicitHeight
            implicitWidth: contentColumn.implicitWidth
            contentHeight: contentColumn.implicitHeight
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: contentColumn
                width: scroller.width
                spacing: 0
            }
        }

        RowLayout {
            id: actionRow
            Layout.alignment: Qt.AlignRight
            spacing: 8
            visible: children.length > 0
        }
    }

    Component {
        id: titleText
        Label {
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
    }
}
