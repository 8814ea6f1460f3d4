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
    // The dragged row takes the place of the rows whose middle its leading edge has passed (its top edge
    // moving up, its bottom edge moving down); below its own slot they count one more before the move.
    // Rows are placed by their geometry: those the view has not made (scrolled far out of sight) lie where
    // rows of the dragged row's height put them.
    function dropRow(index, dy) {
        draggedIndex = -1;
        draggedY = 0;
        const row = itemAtIndex(index);
        if (!row)
            return;
        const edge = dy < 0 ? row.y + dy : row.y + row.height + dy;
        let above = 0;
        for (let i = 0; i < count; ++i) {
            if (i === index)
                continue;
            const other = itemAtIndex(i);
            const middle = other ? other.y + other.height / 2
                                 : row.y + (i - index) * (row.height + spacing) + row.height / 2;
            if (middle < edge)
                ++above;
        }
        const to = above > index ? above + 1 : above;
        if (to !== index && to !== index + 1)
            list.moved(index, to);
    }
}
