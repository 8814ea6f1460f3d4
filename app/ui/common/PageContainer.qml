import QtQuick
import QtQuick.Layouts
import Lumivex

// A vertically scrolling page body: a column at most 540 wide, centred, at least as tall as the view,
// padded 16 on the left, top and right and 16 plus the bottom safe area below. Children go into the column.
Flickable {
    id: container
    default property alias content: column.data
    property real maxWidth: AppLayout.maxPageContainerWidth
    property real padding: 16
    property real bottomSafeArea: 0

    clip: true
    boundsBehavior: Flickable.DragAndOvershootBounds
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + padding * 2 + bottomSafeArea)

    ColumnLayout {
        id: column
        x: (container.width - width) / 2
        y: container.padding
        width: Math.max(0, Math.min(container.width, container.maxWidth) - container.padding * 2)
        spacing: 0
    }
}
