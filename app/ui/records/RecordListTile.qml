import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A record in the list layout: its thumbnail, title and subtitle, the trailing control the page gives it,
// and the badge of a broken record over the start edge. Fades while its file is being dragged out.
Item {
    id: tile
    objectName: "recordListTile-" + recordId

    // The row's roles.
    property string recordId: ""
    property int mediaKind: 0 // FileType
    property bool isVideo: false
    property int status: 6 // RecordStatus, effective
    property bool broken: false
    property string title: ""
    property string subtitle: ""
    property string statusLabel: ""
    property string mediaFile: ""
    property string posterFile: ""
    property var durationMs: null
    property real transferProgress: -1
    property bool selected: false
    property bool draggable: false
    // What the page adds.
    property bool roomy: false
    property bool filePreviews: true
    property color tint: Theme.surfaceElevation3
    property var dragSource: null
    property alias trailing: trailingSlot.data

    readonly property bool dragged: dragSource !== null && recordId !== "" && dragSource.draggedRecordId === recordId

    signal tapped
    signal longPressed

    implicitHeight: Math.max(64, texts.implicitHeight + 16) + 1
    opacity: dragged ? 0.5 : 1
    Behavior on opacity {
        NumberAnimation { duration: 250 }
    }

    ItemDelegate {
        id: row
        objectName: "recordListRow"
        anchors.fill: parent
        anchors.bottomMargin: 1
        padding: 0
        focusPolicy: Qt.TabFocus
        onClicked: tile.tapped()
        onPressAndHold: tile.longPressed()
        background: Rectangle {
            radius: tile.roomy ? 16 : 0
            color: tile.selected ? Theme.withAlpha(Theme.primary, Theme.dark ? 0.24 : 0.16)
                 : row.down ? Theme.withAlpha(Theme.onSurface, 0.1)
                 : row.hovered ? Theme.withAlpha(Theme.onSurface, 0.06) : "transparent"
            Behavior on color {
                ColorAnimation { duration: 200 }
            }
            FocusOverlay {
                control: row
                radius: parent.radius
            }
        }
        contentItem: Item {}
    }

    RecordDragArea {
        recordId: tile.recordId
        draggable: tile.draggable
        dragSource: tile.dragSource
    }

    RowLayout {
        anchors.fill: parent
        anchors.bottomMargin: 1
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 0

        Item {
            implicitWidth: 56
            implicitHeight: 40
            Layout.alignment: Qt.AlignVCenter
            RecordThumbnail {
                objectName: "recordListThumbnail"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                size: 40
                mediaFile: tile.mediaFile
                mediaKind: tile.mediaKind
                background: tile.tint
                showPreview: tile.filePreviews
                posterFile: tile.posterFile
                durationMs: tile.durationMs
                status: tile.status
                transferProgress: tile.transferProgress < 0 ? null : tile.transferProgress
                showDurationBadge: true
                showPlayIcon: false
                showPercentRing: true
                version: tile.recordId
            }
        }
        ColumnLayout {
            id: texts
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Label {
                objectName: "recordListTitle"
                text: tile.title
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                color: Theme.onSurface
                horizontalAlignment: Text.AlignLeft
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "recordListSubtitle"
                visible: text !== ""
                text: tile.subtitle
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.withAlpha(Theme.onSurface, 0.5)
                horizontalAlignment: Text.AlignLeft
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: 48
            implicitHeight: 48
            Layout.leftMargin: 8
            Layout.alignment: Qt.AlignVCenter
        }
    }

    RecordStatusBadge {
        anchors.left: parent.left
        anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        visible: tile.broken
        status: tile.status
        label: tile.statusLabel
    }
}
