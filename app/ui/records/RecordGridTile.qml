import QtQuick
import QtQuick.Controls.Material
import Lumivex

// A record in the grid layout: a card with its picture between its caption and title, the trailing
// control the page gives it in the top right corner and the badge of a broken record in the top left.
// Fades while its file is being dragged out.
Item {
    id: tile
    objectName: "recordGridTile-" + recordId

    // The row's roles.
    property string recordId: ""
    property int mediaKind: 0 // FileType
    property bool isVideo: false
    property int status: 6 // RecordStatus, effective
    property bool broken: false
    property string gridTitle: ""
    property string gridSubtitle: ""
    property string statusLabel: ""
    property string mediaFile: ""
    property string posterFile: ""
    property var durationMs: null
    property real transferProgress: -1
    property bool selected: false
    property bool draggable: false
    // What the page adds.
    property bool filePreviews: true
    property color selectedColor: Theme.primary
    // The desktop's compact density moves the trailing control further in.
    property bool compactDensity: true
    property var dragSource: null
    property alias trailing: trailingSlot.data

    readonly property bool dragged: dragSource !== null && recordId !== "" && dragSource.draggedRecordId === recordId

    signal tapped
    signal longPressed

    // The grid reuses a scrolled-out tile by handing it another record's roles in place (its pooled and
    // reused signals never come): the last record's picture goes at once, and this one's loads.
    onRecordIdChanged: thumbnail.restartPicture()

    opacity: dragged ? 0.5 : 1
    Behavior on opacity {
        NumberAnimation { duration: 250 }
    }

    RecordGridCard {
        objectName: "recordGridCard"
        anchors.fill: parent
        onTapped: tile.tapped()
        onLongPressed: tile.longPressed()

        RecordGridThumbnail {
            id: thumbnail
            objectName: "recordGridThumbnail"
            anchors.fill: parent
            title: tile.gridTitle
            subtitle: tile.gridSubtitle
            mediaFile: tile.mediaFile
            mediaKind: tile.mediaKind
            // The card paints the tint with its rounded corners; a fill here would square them.
            background: "transparent"
            textColour: tile.selected ? tile.selectedColor : Theme.onSurface
            showPreview: tile.filePreviews
            posterFile: tile.posterFile
            durationMs: tile.durationMs
            status: tile.status
            transferProgress: tile.transferProgress < 0 ? null : tile.transferProgress
            showSubtitle: !tile.broken
            version: tile.recordId
        }
    }

    RecordDragArea {
        recordId: tile.recordId
        draggable: tile.draggable
        dragSource: tile.dragSource
    }

    // Placed by x, not anchors: these corners stay where they are in right-to-left layouts.
    Item {
        id: trailingSlot
        readonly property real inset: tile.compactDensity ? 6 : 2
        width: childrenRect.width
        height: childrenRect.height
        x: tile.width - width - inset
        y: inset
    }
    RecordStatusBadge {
        x: 18
        y: 18
        visible: tile.broken
        status: tile.status
        label: tile.statusLabel
    }
}
