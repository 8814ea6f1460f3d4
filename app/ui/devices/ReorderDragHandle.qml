import QtQuick
import Lumivex

// The one place a row can be grabbed to move it: dragging starts at once, with no long press.
Item {
    id: handle
    objectName: "reorderDragHandle_" + index

    property int index: 0
    readonly property alias active: drag.active
    readonly property real dragY: drag.active ? drag.translation.y : 0
    signal released(real dy)

    implicitWidth: 48 + 8
    implicitHeight: 48

    IconGlyph {
        x: (48 - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        name: "drag-handle"
        size: 28
        color: Theme.onSurfaceVariant
    }
    HoverHandler {
        cursorShape: drag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor
    }
    DragHandler {
        id: drag
        target: null
        xAxis.enabled: false
        dragThreshold: 0
        property real lastY: 0
        onTranslationChanged: lastY = translation.y
        onActiveChanged: if (!active) handle.released(lastY)
    }
}
