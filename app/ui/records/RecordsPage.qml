import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The records tab of the home page: a row of source chips and the records of the chosen source as a list
// or a grid, in one vertical scroll view, with the selection toolbar floating over it. Before the store is
// loaded only a progress indicator shows, and only a short text when it could not be loaded.
Item {
    id: page
    objectName: "recordsTab"

    property bool gridView: false
    // Records is the home page's current tab.
    property bool tabShown: true
    // Phones and tablets lay the page out more tightly; this build runs on desktops only.
    property bool desktop: true
    property alias model: pageModel
    readonly property bool selectionMode: pageModel.selectionMode

    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool wide: !AppLayout.isCompact(windowWidth)
    readonly property var insets: AppLayout.contentInsets(width, 0, 0, 0, 16)
    readonly property bool roomy: wide || AppLayout.contentLayout(width).width >= AppLayout.maxContentWidth
    readonly property bool handheldCompact: !desktop && !wide
    // Room under the records for the toolbar while selecting.
    readonly property real bottomSpace: selectionMode ? 88 : 0
    readonly property real chipRowStart: roomy && !gridView ? insets.left : handheldCompact ? 6 : 16
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft

    clip: true

    RecordsPageModel {
        id: pageModel
        tabShown: page.tabShown
    }

    BusyIndicator {
        objectName: "recordsWaiting"
        anchors.centerIn: parent
        visible: !pageModel.ready && !pageModel.loadFailed
        running: visible
    }
    Label {
        objectName: "recordsUnavailable"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, implicitWidth)
        visible: pageModel.loadFailed
        text: Texts.records.fileUnavailable
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: Theme.bodyLarge
        color: Theme.onSurface
    }

    Loader {
        id: views
        anchors.fill: parent
        active: pageModel.ready && !pageModel.loadFailed
        sourceComponent: page.gridView ? gridComponent : listComponent
    }

    RecordsToolbar {
        id: toolbar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        shown: pageModel.selectionMode && views.active
        selectedCount: pageModel.selectedCount
        selectableCount: pageModel.selectableCount
        saveEnabled: pageModel.saveShareAllowed
        shareEnabled: pageModel.saveShareAllowed
        deleteEnabled: pageModel.deleteAllowed
        onCloseClicked: pageModel.closeSelection()
        onSaveClicked: pageModel.saveSelected()
        onShareClicked: anchorInWindow => pageModel.shareSelected(anchorInWindow)
        onDeleteClicked: pageModel.deleteSelected()
        onSelectAllClicked: pageModel.selectAllRecords()
        onInvertClicked: pageModel.invertRecordSelection()
    }

    // The source chips and the "Select" button in a row of their own that scrolls sideways; a mouse wheel
    // over it scrolls the row, not the page.
    component ChipRow: ListView {
        id: row
        objectName: "recordChipRow"
        height: contentItem.childrenRect.height > 0 ? Math.max(48, maxChipHeight) + 16 : 64
        property real maxChipHeight: 0
        orientation: ListView.Horizontal
        spacing: 6
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: pageModel.chips
        // Inline components take no implicit components: these are spelled out.
        header: Component {
            Item {
                width: page.chipRowStart
                height: 1
            }
        }
        delegate: Component {
            Item {
            id: chipSlot
            required property int index
            required property string key
            required property string label
            required property string iconName
            required property bool selected
            width: chip.implicitWidth
            height: row.height
            RecordSourceChip {
                id: chip
                objectName: "sourceChip-" + chipSlot.index
                anchors.verticalCenter: parent.verticalCenter
                label: chipSlot.label
                iconName: chipSlot.iconName
                selected: chipSlot.selected
                // "All" leads the row unless there is exactly one source, whose chip then stands alone.
                onChosen: pageModel.selectRecordSource(chipSlot.key === "all" ? -1
                                                       : pageModel.chips.count === 1 ? 0 : chipSlot.index - 1)
                Component.onCompleted: row.maxChipHeight = Math.max(row.maxChipHeight, implicitHeight)
                onImplicitHeightChanged: row.maxChipHeight = Math.max(row.maxChipHeight, implicitHeight)
            }
            }
        }
        footer: Component {
            Item {
            width: selectButton.implicitWidth + 6 + 10
            height: row.height
            Button {
                id: selectButton
                objectName: "selectButton"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 6
                flat: true
                font.capitalization: Font.MixedCase
                text: Texts.actions.select
                enabled: pageModel.canSelect
                opacity: pageModel.canSelect ? 1 : 0
                Behavior on opacity {
                    NumberAnimation { duration: 350 }
                }
                onClicked: pageModel.enterSelectionMode()
            }
            }
        }

        WheelHandler {
            objectName: "chipRowWheel"
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            // Only while the row has somewhere to go; otherwise the page scrolls as usual.
            enabled: row.contentWidth > row.width + 0.5
            target: null
            onWheel: event => {
                const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y;
                const dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x;
                // A wheel turned towards the user moves on to the row's end, which is on the left in
                // right-to-left layouts.
                const delta = -(Math.abs(dy) >= Math.abs(dx) ? dy : dx) * (page.rightToLeft ? -1 : 1);
                const min = row.originX;
                const max = row.originX + Math.max(0, row.contentWidth - row.width);
                row.contentX = Math.max(min, Math.min(max, row.contentX + delta));
                event.accepted = true;
            }
        }
    }

    // Over the records, as tall as the space left below the chips.
    component Empty: EmptyState {
        objectName: "recordsEmpty"
        iconName: "tab-records"
        iconSize: 128
        text: Texts.records.recordsEmptyHint
    }

    // In selection mode the selection indicator, else the record's menu; the two cross-fade.
    component TrailingControl: Item {
        id: control
        property bool selecting: false
        property bool selected: false
        property var entries: []
        property bool isVideo: false
        property bool listLayout: true
        signal toggle
        signal menuChosen(string entry)

        implicitWidth: 48
        implicitHeight: 48

        RecordMenuButton {
            anchors.fill: parent
            opacity: control.selecting ? 0 : 1
            visible: opacity > 0
            enabled: !control.selecting
            entries: control.entries
            isVideo: control.isVideo
            listLayout: control.listLayout
            gridView: page.gridView
            onChosen: entry => control.menuChosen(entry)
            Behavior on opacity {
                NumberAnimation { duration: 350 }
            }
        }
        ToolButton {
            objectName: "selectionIndicator"
            anchors.fill: parent
            opacity: control.selecting ? 1 : 0
            visible: opacity > 0
            enabled: control.selecting
            padding: 12
            contentItem: IconGlyph {
                name: control.selected ? "check-circle" : "circle-outline"
                color: control.selected ? Theme.primary : Theme.onSurfaceVariant
            }
            onClicked: control.toggle()
            Behavior on opacity {
                NumberAnimation { duration: 350 }
            }
        }
    }

    Component {
        id: listComponent
        ListView {
            id: list
            objectName: "recordsScroll"
            model: pageModel.records
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            header: ChipRow {
                width: list.width
            }
            footer: Item {
                readonly property real rest: list.height - (list.headerItem ? list.headerItem.height : 0)
                width: list.width
                height: pageModel.shownCount === 0 ? Math.max(rest, 200)
                                                   : Math.max(page.wide ? 16 : 0, page.bottomSpace)
                Empty {
                    anchors.fill: parent
                    visible: pageModel.shownCount === 0
                }
            }
            delegate: Item {
                id: slot
                required property int index
                required property var model
                width: list.width
                height: tile.implicitHeight
                RecordListTile {
                    id: tile
                    anchors.fill: parent
                    anchors.leftMargin: page.roomy ? page.insets.left : 0
                    anchors.rightMargin: page.roomy ? page.insets.right : 0
                    recordId: slot.model.key
                    mediaKind: slot.model.mediaKind
                    isVideo: slot.model.isVideo
                    status: slot.model.status
                    broken: slot.model.broken
                    title: slot.model.title
                    subtitle: slot.model.subtitle
                    statusLabel: slot.model.statusLabel
                    mediaFile: slot.model.mediaFile
                    posterFile: slot.model.posterFile
                    durationMs: slot.model.durationMs
                    transferProgress: slot.model.transferProgress
                    selected: slot.model.selected
                    draggable: slot.model.draggable
                    roomy: page.roomy
                    filePreviews: pageModel.filePreviews
                    dragSource: pageModel.dragSource
                    onTapped: pageModel.tapRecord(slot.index)
                    onLongPressed: pageModel.longPressRecord(slot.index)
                    trailing: TrailingControl {
                        selecting: pageModel.selectionMode
                        selected: slot.model.selected
                        entries: slot.model.menu
                        isVideo: slot.model.isVideo
                        listLayout: true
                        onToggle: pageModel.toggleSelectedRecord(slot.index)
                        onMenuChosen: entry => pageModel.menuAction(slot.index, entry,
                                                                    tile.mapToItem(null, 0, 0, tile.width, tile.height))
                    }
                }
            }
        }
    }

    Component {
        id: gridComponent
        // The loader sizes its item: the grid inside keeps its side padding.
        Item {
            GridView {
                id: grid
                objectName: "recordsScroll"
                // Side padding: the chip row and the empty state reach past it to the page's edges.
                readonly property real sidePadding: page.handheldCompact ? 0 : 10
                readonly property int columns: pageModel.gridColumns(page.width, page.handheldCompact)
                x: sidePadding
                width: page.width - 2 * sidePadding
                height: page.height
                cellWidth: width / columns
                cellHeight: cellWidth
                model: pageModel.records
                // Scrolled-out tiles are reused rather than built anew for every row that comes in.
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    parent: grid.parent
                    x: grid.x + grid.width + grid.sidePadding - width
                    height: grid.height
                }
                header: Item {
                    width: grid.width
                    height: chipRow.height
                    ChipRow {
                        id: chipRow
                        x: -grid.sidePadding
                        width: page.width
                    }
                }
                footer: Item {
                    readonly property real rest: grid.height - (grid.headerItem ? grid.headerItem.height : 0)
                    width: grid.width
                    height: pageModel.shownCount === 0 ? Math.max(rest, 200)
                                                       : Math.max(page.wide ? 16 : 4, page.bottomSpace)
                    Empty {
                        x: -grid.sidePadding
                        width: page.width
                        height: parent.height
                        visible: pageModel.shownCount === 0
                    }
                }
                delegate: RecordGridTile {
                    id: cell
                    required property int index
                    required property var model
                    width: grid.cellWidth
                    height: grid.cellHeight
                    recordId: model.key
                    mediaKind: model.mediaKind
                    isVideo: model.isVideo
                    status: model.status
                    broken: model.broken
                    gridTitle: model.gridTitle
                    gridSubtitle: model.gridSubtitle
                    statusLabel: model.statusLabel
                    mediaFile: model.mediaFile
                    posterFile: model.posterFile
                    durationMs: model.durationMs
                    transferProgress: model.transferProgress
                    selected: model.selected
                    draggable: model.draggable
                    filePreviews: pageModel.filePreviews
                    compactDensity: page.desktop
                    dragSource: pageModel.dragSource
                    onTapped: pageModel.tapRecord(index)
                    onLongPressed: pageModel.longPressRecord(index)
                    trailing: TrailingControl {
                        selecting: pageModel.selectionMode
                        selected: cell.model.selected
                        entries: cell.model.menu
                        isVideo: cell.model.isVideo
                        listLayout: false
                        onToggle: pageModel.toggleSelectedRecord(cell.index)
                        onMenuChosen: entry => pageModel.menuAction(cell.index, entry,
                                                                    cell.mapToItem(null, 0, 0, cell.width, cell.height))
                    }
                }
            }
        }
    }
}
