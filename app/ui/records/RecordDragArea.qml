import QtQuick
import Lumivex

// On a record's tile, as a handler of the tile itself: dragging it with a mouse or pen past the threshold
// starts a drag of the record's file out of the app. Touch keeps scrolling the page. The handler takes a
// mouse press for itself wherever it lies, so it must not sit on an item over the tile's button: there the
// button below would never see a tap or a long press. On the tile, the button under the pointer takes the
// press first and the handler only watches it until the threshold.
DragHandler {
    id: handler
    objectName: "recordDragHandler"

    property string recordId: ""
    property bool draggable: false
    // The page's RecordDragSource; null where nothing can be dragged.
    property var dragSource: null

    target: null
    enabled: draggable && dragSource !== null
    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
    onActiveChanged: {
        if (active)
            dragSource.startDrag(recordId, parent);
    }
}
