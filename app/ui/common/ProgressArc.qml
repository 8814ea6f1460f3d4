import QtQuick

// A determinate circular progress indicator: a faint full track and the arc of `value` (0..1) from the
// top, clockwise.
Canvas {
    id: arc
    property real value: 0
    property color colour: "black"
    property color trackColour: "transparent"
    property real strokeWidth: 2.5

    // Painted only while shown: the hidden arcs of every record's tile would otherwise each run a paint.
    property bool stale: true
    function repaint() {
        stale = true
        if (visible) {
            stale = false
            requestPaint()
        }
    }
    onValueChanged: repaint()
    onColourChanged: repaint()
    onTrackColourChanged: repaint()
    onWidthChanged: repaint()
    onHeightChanged: repaint()
    onVisibleChanged: {
        if (visible && stale)
            repaint()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const r = (Math.min(width, height) - strokeWidth) / 2
        if (r <= 0)
            return
        ctx.lineWidth = strokeWidth
        ctx.strokeStyle = trackColour
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
        ctx.stroke()
        const v = Math.max(0, Math.min(1, value))
        if (v <= 0)
            return
        ctx.strokeStyle = colour
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + v * 2 * Math.PI)
        ctx.stroke()
    }
}
