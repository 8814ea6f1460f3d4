import QtQuick
import QtQuick.Controls.Material
import Lumivex

// A list whose rows move only by their drag handle: a row calls `dragMoved(index, dy)` while its handle is
// dragged and `dropRow(index, dy)` when it is let go. `moved(from, to)` reports the drop position counted
// before the move (0 = before the first row, n = after the last); the owner's copy of `items` moves at once.
ListView {
    id: list

    property var items: []
    property real padding: 0
    property int draggedIndex: -1
    property real draggedY: 0
    signal moved(int from, int to)

    model: items
    topMargin: padding
    bottomMargin: padding
    boundsBehavior: Flickable.StopAtBounds
    interactive: draggedIndex < 0

    function dragMoved(index, dy) {
        draggedIndex = index;
        draggedY = dy;
    }
    // The rows above the dragged row's middle give its new index; below its own slot they count one more
    // before the move.
    function dropRow(index, dy) {
        draggedIndex = -1;
        draggedY = 0;
        const row = itemAtIndex(index);
        if (!row)
            return;
        const middle = row.y + row.height / 2 + dy;
        let above = 0;
        for (let i = 0; i < count; ++i) {
            const other = itemAtIndex(i);
            if (i !== index && other && other.y + other.height / 2 < middle)
                ++above;
        }
        const to = above > index ? above + 1 : above;
        if (to !== index && to !== index + 1)
            list.moved(index, to);
    }
}
