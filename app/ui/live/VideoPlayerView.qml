import QtQuick
import QtQuick.Controls.Material
import QtMultimedia
import Lumivex

// A captured video with a fading control bar: play or pause, and a position slider whose seeks run one
// at a time. The page owns the player; this view only shows and drives it.
Item {
    id: root
    // A VideoPlayerController (the page's CaptureVideoPlayer).
    property QtObject videoController
    property bool mirrored: false
    property bool controlsVisible: true
    property bool fullscreen: false

    readonly property alias seekQueue: queue

    VideoSeekQueue {
        id: queue
        controller: root.videoController
    }

    LiveMessageView {
        objectName: "videoUnavailable"
        anchors.fill: parent
        visible: queue.failed
        text: Texts.records.fileUnavailable
        isError: true
    }

    Item {
        anchors.fill: parent
        visible: !queue.failed

        VideoOutput {
            id: output
            objectName: "videoOutput"
            readonly property real ratio: root.videoController && root.videoController.aspectRatio > 0
                                          ? root.videoController.aspectRatio : parent.width / Math.max(1, parent.height)
            anchors.centerIn: parent
            width: Math.min(parent.width, parent.height * ratio)
            height: width / ratio
            fillMode: VideoOutput.Stretch
            transform: Scale {
                origin.x: output.width / 2
                xScale: root.mirrored ? -1 : 1
            }
        }

        Rectangle {
            id: bar
            objectName: "videoControlBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // This desktop build has no safe-area insets; the fullscreen padding is zero here.
            height: 48
            color: Qt.rgba(0, 0, 0, 138 / 255)
            opacity: root.controlsVisible ? 1 : 0
            // While hidden a tap on its area goes to the page's gesture layer beneath.
            enabled: root.controlsVisible
            visible: opacity > 0
            Behavior on opacity {
                NumberAnimation {
                    duration: 500
                    easing.type: Easing.Linear
                }
            }

            Row {
                anchors.fill: parent

                ToolButton {
                    id: playButton
                    objectName: "playPauseButton"
                    width: 48
                    height: 48
                    contentItem: IconGlyph {
                        code: queue.playing ? 0xE47C : 0xE4CB
                        size: 32
                        color: "white"
                    }
                    onClicked: queue.togglePlayback()
                }
                Slider {
                    objectName: "positionSlider"
                    width: parent.width - playButton.width
                    height: 48
                    Material.accent: "white"
                    from: 0
                    to: queue.sliderMaximum
                    value: queue.sliderValue
                    enabled: queue.sliderEnabled
                    onMoved: queue.moveSlider(value)
                }
            }
        }
    }

    // The player hands its frames to this view's sink until the view lets go of it: when the view goes,
    // and when it moves on to another player.
    property QtObject sinkOwner: null
    function attachSink() {
        if (sinkOwner && sinkOwner !== videoController)
            sinkOwner.releaseVideoSink(output.videoSink)
        sinkOwner = videoController
        if (videoController)
            videoController.setVideoSink(output.videoSink)
    }
    onVideoControllerChanged: attachSink()
    Component.onCompleted: attachSink()
    Component.onDestruction: {
        if (sinkOwner)
            sinkOwner.releaseVideoSink(output.videoSink)
    }
}
