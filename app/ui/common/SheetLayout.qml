import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The frame of a bottom sheet: a panel at most 440 wide, centred at the bottom, with its top corners
// rounded, an optional centred header and the child below it. A tap beside the panel pops no value.
FocusScope {
    id: root

    property string title
    property var subtitle: undefined
    property real maxWidth: 440
    property bool error: false
    property real paddingLeft: 16
    property real paddingTop: 16
    property real paddingRight: 16
    property real paddingBottom: 16
    // The screen's bottom safe-area inset (none on the desktop).
    property real bottomSafeInset: 0
    default property alias child: childColumn.data

    readonly property bool hasHeader: title.length > 0
    readonly property bool hasSubtitle: subtitle !== undefined && subtitle !== null

    // The route gives the sheet the whole window; the panel sits at its bottom.
    focus: true

    MouseArea {
        objectName: "besidePanel"
        anchors.fill: parent
        onClicked: Navigator.maybePop()
    }

    Item {
        id: panel
        objectName: "sheetPanel"
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(root.width, root.maxWidth)
        height: Math.min(root.height, column.implicitHeight + root.bottomSafeInset)
        clip: true

        // Rounded top corners, square bottom ones: a rounded rectangle with its lower rounding cut off.
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: -radius
            radius: 24
            color: root.error ? Theme.errorContainer : Theme.surfaceContainer
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Flickable {
            anchors.fill: parent
            anchors.bottomMargin: root.bottomSafeInset
            contentHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            ColumnLayout {
                id: column
                width: panel.width
                spacing: 0

                Label {
                    objectName: "sheetTitle"
                    visible: root.hasHeader
                    Layout.fillWidth: true
                    Layout.leftMargin: root.paddingLeft
                    Layout.rightMargin: root.paddingRight
                    Layout.topMargin: root.paddingTop
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Theme.headlineSmall.family
                    font.pixelSize: Theme.headlineSmall.pixelSize
                    font.weight: Font.Bold
                    color: root.error ? Theme.onErrorContainer : Theme.onSurface
                }

                Label {
                    objectName: "sheetSubtitle"
                    visible: root.hasSubtitle
                    Layout.fillWidth: true
                    Layout.leftMargin: root.paddingLeft + 10
                    Layout.rightMargin: root.paddingRight + 10
                    Layout.topMargin: root.hasHeader ? 16 : root.paddingTop
                    Layout.bottomMargin: 20
                    text: root.hasSubtitle ? root.subtitle : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.bodyMedium
                    color: root.error ? Theme.onErrorContainer : Theme.onSurface
                }

                ColumnLayout {
                    id: childColumn
                    Layout.fillWidth: true
                    Layout.leftMargin: root.paddingLeft
                    Layout.rightMargin: root.paddingRight
                    Layout.topMargin: root.hasHeader || root.hasSubtitle ? 0 : root.paddingTop
                    Layout.bottomMargin: root.paddingBottom
                    spacing: 0
                }
            }
        }
    }
}
