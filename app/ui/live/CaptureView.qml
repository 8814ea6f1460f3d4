import QtQuick
import Lumivex

// A capture shown in the live area in place of the preview: a photo straight from its file, or a video
// once the page has opened its player. Reads the page's LiveViewState; asks the page model to open the
// player while it is not ready.
Item {
    id: root
    // The LiveViewState and the LivePageModel of the page.
    property QtObject state
    property QtObject model

    readonly property var record: root.state ? root.state.captureRecord : ({})
    readonly property string recordId: record.id || ""
    readonly property bool isPhoto: record.kind === "photo"
    readonly property QtObject player: root.state ? root.state.videoPlayer : null
    readonly property bool videoFailed: !isPhoto && root.state !== null && root.state.failedVideoId === recordId
    readonly property bool videoReady: !isPhoto && !videoFailed && root.state !== null
                                       && root.state.openedVideoId === recordId && player !== null
                                       && player.initialized && player.errorString === ""
    readonly property bool finalizing: !isPhoto && !videoFailed && !videoReady
    readonly property bool photoUnavailable: isPhoto && photo.status === Image.Error

    Image {
        id: photo
        objectName: "capturePhoto"
        anchors.fill: parent
        visible: root.isPhoto && status === Image.Ready
        // Only once the area has its size: a load at size 0 would decode the full picture first.
        source: root.isPhoto && root.state && width > 0 && height > 0 ? root.state.captureFileUrl : ""
        fillMode: Image.PreserveAspectFit
        mirror: root.state ? root.state.captureMirrored : false
        asynchronous: true
        // A photo is decoded at the area's pixel size, and not kept in QML's unbounded image cache.
        cache: false
        sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(height * Screen.devicePixelRatio)
    }

    Loader {
        objectName: "videoPlayerLoader"
        anchors.fill: parent
        active: root.videoReady
        sourceComponent: VideoPlayerView {
            videoController: root.player
            mirrored: root.state.captureMirrored
            controlsVisible: root.state.captureControlsVisible
            fullscreen: root.state.fullscreen
        }
    }

    LiveMessageView {
        objectName: "captureMessage"
        anchors.fill: parent
        visible: root.photoUnavailable || root.videoFailed || root.finalizing
        text: root.finalizing ? Texts.liveControls.finalizingEllipsis : Texts.records.fileUnavailable
        isError: !root.finalizing
        showSpinner: root.finalizing
    }

    // Every rebuild that still has no player asks the page again, after the frame; the page ignores a
    // request for the video it is already opening.
    function requestVideo() {
        if (root.finalizing && root.model)
            root.model.openCaptureVideo()
    }
    Connections {
        target: root.state
        function onChanged() {
            if (root.finalizing)
                Qt.callLater(root.requestVideo)
        }
    }
    onFinalizingChanged: if (finalizing) Qt.callLater(requestVideo)
    Component.onCompleted: if (finalizing) Qt.callLater(requestVideo)
}
