import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The frame of a live page in its two layouts. Normal: a bar with the title and a close button, the live
// area in a 16:9 frame with the controls below and the strip over the bottom edge. Fullscreen: the live
// area on black over a gesture layer, with an overlay (a bar and the strip) that fades in and out.
// It holds no state: what it shows comes from `view`, what the user does leaves as signals.
Item {
    id: scaffold
    objectName: "liveViewScaffold"

    property LiveViewState view: null
    // The live area; placed in the frame or on the fullscreen screen.
    property Item content: null
    // The controls under the preview, the compact buttons of the overlay bar, and its option items.
    property Component controls: null
    property Component overlayButtons: null
    property Component optionItems: null

    signal closeRequested
    signal fullscreenRequested(bool on)
    signal toggleControlsRequested
    // The end of a horizontal drag in fullscreen, in logical pixels per second (positive: rightwards).
    signal horizontalDragEnded(real velocity)
    signal stripItemSelected(int index)

    readonly property bool fullscreen: view !== null && view.fullscreen
    readonly property bool closing: view !== null && view.closing
    readonly property var strip: view ? view.strip : null
    readonly property bool stripShown: !closing && strip !== null
    readonly property bool wide: LiveLayout.isWide(width)
    // No system bars here: the view paddings are 0.
    readonly property real stripReserved: stripShown ? LiveLayout.stripBandHeight : 0
    readonly property var insets: LiveLayout.contentInsets(width, Screen.devicePixelRatio, stripReserved)
    readonly property color accent: Theme.dark ? Theme.primary : Theme.primaryContainer

    Binding {
        target: scaffold.content
        property: "parent"
        value: scaffold.fullscreen ? fullscreenHost : previewFrame.contentHost
        when: scaffold.content !== null
    }

    // ---- Normal layout ----
    Item {
        id: normal
        objectName: "liveNormalLayout"
        anchors.fill: parent
        visible: !scaffold.fullscreen

        Rectangle {
            anchors.fill: parent
            color: Theme.surface
        }
        GradientFill {
            anchors.fill: parent
        }
        // Pinned over the list, showing the same slice of the page background as the page behind it. Made
        // before the list, so that Tab reaches its close button first.
        Item {
            id: topBar
            objectName: "liveTopBar"
            z: 1
            width: parent.width
            height: 56

            PageBackground {
                anchors.fill: parent
                gradientWidth: scaffold.width
                gradientHeight: scaffold.height
            }
            IconGlyph {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                code: 0xF0567
                community: true
                color: Theme.primary
            }
            Label {
                objectName: "liveTitle"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 2 * 72)
                text: scaffold.view ? scaffold.view.title : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.titleLarge
                color: Theme.onSurface
            }
            CloseIconButton {
                objectName: "liveCloseButton"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                onClicked: scaffold.closeRequested()
            }
        }
        Flickable {
            id: scroller
            objectName: "liveScroller"
            anchors.fill: parent
            topMargin: topBar.height
            contentWidth: width
            contentHeight: list.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: list
                x: scaffold.insets.left
                width: Math.max(0, scroller.width - scaffold.insets.left - scaffold.insets.right)
                topPadding: scaffold.insets.top
                bottomPadding: scaffold.insets.bottom

                PreviewFrame {
                    id: previewFrame
                    objectName: "previewFrame"
                    width: parent.width
                    height: implicitHeight
                    wide: scaffold.wide
                    onDoubleTapped: scaffold.fullscreenRequested(true)
                }
                Loader {
                    objectName: "liveControlsLoader"
                    width: parent.width
                    active: !scaffold.closing && scaffold.controls !== null
                    sourceComponent: scaffold.controls
                }
            }
        }
        Item {
            objectName: "liveStripBand"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: scaffold.stripReserved
            visible: scaffold.stripShown && !scaffold.fullscreen

            // The surface fading out upwards from the middle of the band.
            Rectangle {
                id: scrim
                readonly property color colour: Theme.withAlpha(Theme.surface, (Theme.dark ? 234 : 243) / 255)
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.withAlpha(Theme.surface, 0) }
                    GradientStop { position: 0.5; color: scrim.colour }
                    GradientStop { position: 1; color: scrim.colour }
                }
            }
            ThumbnailStrip {
                objectName: "normalStrip"
                anchors.fill: parent
                model: scaffold.stripShown && !scaffold.fullscreen ? scaffold.strip : null
                selectedIndex: scaffold.view ? scaffold.view.stripSelectedIndex : 0
                leftPadding: 8
                rightPadding: 8
                bottomPadding: 10
                selectedFill: Theme.surface
                idleColour: Theme.accentColorB
                shadowColour: Qt.rgba(0, 0, 0, Theme.dark ? 0.87 : 0.26)
                selectedRing: Theme.primary
                onItemSelected: index => scaffold.stripItemSelected(index)
            }
        }
    }

    // ---- Fullscreen layout ----
    Rectangle {
        id: fullscreenLayout
        objectName: "liveFullscreenLayout"
        anchors.fill: parent
        visible: scaffold.fullscreen
        color: "black"

        // Taps and horizontal drags anywhere on the content; a tap waits out a possible second tap. It lies
        // beneath the content, so that the content's own controls (a video's play button and slider) win.
        MouseArea {
            id: gestures
            objectName: "liveGestureLayer"
            anchors.fill: parent
            property real pressX: 0
            property bool dragging: false
            property var samples: []

            function velocity() {
                if (samples.length < 2)
                    return 0;
                const first = samples[0];
                const last = samples[samples.length - 1];
                const seconds = Math.max(last.t - first.t, 1) / 1000;
                return (last.x - first.x) / seconds;
            }
            onPressed: mouse => {
                pressX = mouse.x;
                dragging = false;
                samples = [{x: mouse.x, t: Date.now()}];
            }
            onPositionChanged: mouse => {
                if (!dragging && Math.abs(mouse.x - pressX) > Qt.styleHints.startDragDistance)
                    dragging = true;
                const now = Date.now();
                // The velocity of the last 100 ms of the drag.
                samples = samples.concat([{x: mouse.x, t: now}]).filter(s => now - s.t <= 100);
            }
            onReleased: mouse => {
                if (dragging) {
                    dragging = false;
                    scaffold.horizontalDragEnded(velocity());
                    return;
                }
                if (secondTap.running) {
                    secondTap.stop();
                    scaffold.fullscreenRequested(false);
                } else {
                    secondTap.start();
                }
            }
            Timer {
                id: secondTap
                interval: Qt.styleHints.mouseDoubleClickInterval
                onTriggered: scaffold.toggleControlsRequested()
            }
        }
        Item {
            id: fullscreenHost
            anchors.fill: parent
        }
        Item {
            id: overlay
            objectName: "liveOverlay"
            anchors.fill: parent
            readonly property bool shown: scaffold.view !== null && scaffold.view.controlsVisible
            enabled: shown
            opacity: shown ? 1 : 0
            Behavior on opacity {
                NumberAnimation {
                    duration: 500
                }
            }

            Rectangle {
                id: overlayBar
                objectName: "liveOverlayBar"
                width: parent.width
                height: Math.max(48, overlayRow.implicitHeight) + 8
                color: Qt.rgba(0, 0, 0, 138 / 255)

                Item {
                    id: overlayRow
                    anchors.fill: parent
                    anchors.margins: 4
                    implicitHeight: Math.max(overlayLeft.implicitHeight, overlayRight.implicitHeight)

                    Item {
                        id: overlayLeft
                        readonly property bool empty: scaffold.closing || !scaffold.view || !scaffold.view.hasSession
                        readonly property bool counter: !empty && scaffold.view.showingCapture && scaffold.strip !== null
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, parent.width - overlayRight.width - 8)
                        implicitHeight: counter ? counterText.implicitHeight
                                                : overlayButtonsLoader.item ? overlayButtonsLoader.item.implicitHeight : 0
                        height: implicitHeight

                        Label {
                            id: counterText
                            objectName: "liveCaptureCounter"
                            visible: overlayLeft.counter
                            width: parent.width
                            anchors.verticalCenter: parent.verticalCenter
                            leftPadding: 8
                            text: scaffold.strip ? scaffold.view.stripSelectedIndex + " / " + (scaffold.strip.count - 1) : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Theme.titleMedium
                            color: "white"
                        }
                        Loader {
                            id: overlayButtonsLoader
                            objectName: "liveOverlayButtons"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, parent.width)
                            active: !overlayLeft.empty && !overlayLeft.counter && scaffold.overlayButtons !== null
                            sourceComponent: scaffold.overlayButtons
                        }
                    }
                    Loader {
                        id: overlayRight
                        objectName: "liveOptionItems"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        active: !scaffold.closing && scaffold.optionItems !== null
                        sourceComponent: scaffold.optionItems
                    }
                }
            }
            Item {
                objectName: "liveOverlayStripBand"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 48
                height: LiveLayout.stripBandHeight
                visible: scaffold.stripShown && scaffold.fullscreen

                ThumbnailStrip {
                    objectName: "overlayStrip"
                    anchors.fill: parent
                    model: scaffold.stripShown && scaffold.fullscreen ? scaffold.strip : null
                    selectedIndex: scaffold.view ? scaffold.view.stripSelectedIndex : 0
                    leftPadding: 8
                    rightPadding: 8
                    bottomPadding: 10
                    selectedFill: Theme.dark ? Theme.primaryContainer : Theme.primary
                    idleColour: Qt.rgba(1, 1, 1, 98 / 255)
                    shadowColour: Qt.rgba(0, 0, 0, 138 / 255)
                    selectedRing: scaffold.accent
                    onItemSelected: index => scaffold.stripItemSelected(index)
                }
            }
        }
    }

    // A closing page takes no input at all.
    MouseArea {
        objectName: "liveClosingBlocker"
        anchors.fill: parent
        visible: scaffold.closing
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }
}
