import QtQuick
import Lumivex

// Over a record's tile: dragging it with a mouse or pen starts a drag of the record's file out of the app.
// Touch keeps scrolling the page. Taps and long presses pass through to the tile below.
Item {
    id: area

    property string recordId: ""
    property bool draggable: false
    // The page's RecordDragSource; null where nothing can be dragged.
    property var dragSource: null
    // The item the drag starts from (the whole tile).
    property Item tile: parent

    DragHandler {
        id: handler
        objectName: "recordDragHandler"
        target: null
        enabled: area.draggable && area.dragSource !== null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
        onActiveChanged: {
            if (active)
                area.dragSource.startDrag(area.recordId, area.tile);
        }
    }
}
