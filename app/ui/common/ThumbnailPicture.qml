import QtQuick
import Lumivex

// A picture from the thumbnail provider that fades in once decoded. A new source loads behind the shown
// picture, which stays until the new one is ready; a failed decode shows the error icon instead.
Item {
    id: picture
    property url source
    property int fillMode: Image.PreserveAspectCrop

    // The layer on screen (-1: none yet) and the one holding the latest source.
    property int shown: -1
    property int latest: 0
    property bool failed: false
    readonly property bool ready: shown >= 0 && !failed

    function take() {
        failed = false
        if (source.toString() === "") {
            first.source = ""
            second.source = ""
            shown = -1
            return
        }
        latest = shown === 0 ? 1 : 0
        const layer = latest === 0 ? first : second
        if (layer.source.toString() === source.toString() && layer.status !== Image.Loading) {
            // That layer still holds this picture from before: no status change will come to show it.
            settle(layer)
            return
        }
        layer.source = source
    }
    function settle(layer) {
        if (layer.index !== latest)
            return
        if (layer.status === Image.Ready)
            shown = layer.index
        else if (layer.status === Image.Error)
            failed = true
    }
    // Drops the picture at once, as for a tile handed to another record.
    function clear() {
        failed = false
        first.source = ""
        second.source = ""
        shown = -1
    }
    onSourceChanged: take()
    Component.onCompleted: take()

    component Layer: Image {
        required property int index
        anchors.fill: parent
        fillMode: picture.fillMode
        asynchronous: true
        // The provider keeps its own bounded cache; QML's has no limit.
        cache: false
        smooth: true
        opacity: picture.shown === index && !picture.failed ? 1 : 0
        visible: opacity > 0
        z: picture.shown === index ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: RecordThumbnails.fadeInMs() }
        }
        onStatusChanged: picture.settle(this)
    }
    Layer {
        id: first
        objectName: "thumbnailPictureFirst"
        index: 0
    }
    Layer {
        id: second
        objectName: "thumbnailPictureSecond"
        index: 1
    }
    ThumbnailErrorIcon {
        objectName: "thumbnailPictureError"
        anchors.fill: parent
        visible: picture.failed
    }
}
