import QtQuick
import Lumivex

// The 16:9 black box of the live area. Wide: a rounded border on all sides; narrow: lines along the top
// and bottom only. A double tap anywhere on it asks for fullscreen.
Item {
    id: frame
    property bool wide: false
    // Where the live area's item goes.
    readonly property Item contentHost: host

    signal doubleTapped

    implicitHeight: width * 9 / 16

    Rectangle {
        objectName: "previewFrameBox"
        anchors.fill: parent
        color: "black"
        radius: frame.wide ? 16 : 0
    }
    // Clipped to the box inside the border (Qt Quick clips to rectangles only: the corners of the content
    // stay square under the rounded border).
    Item {
        id: host
        objectName: "previewFrameContent"
        anchors.fill: parent
        anchors.margins: frame.wide ? 1 : 0
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        clip: true
    }
    TapHandler {
        onDoubleTapped: frame.doubleTapped()
    }
    Rectangle {
        objectName: "previewFrameBorder"
        anchors.fill: parent
        visible: frame.wide
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: Theme.accentColorA
    }
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        visible: !frame.wide
        color: Theme.accentColorA
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        visible: !frame.wide
        color: Theme.accentColorA
    }
}
