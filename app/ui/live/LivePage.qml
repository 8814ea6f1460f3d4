import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Lumivex

// A live page: lays out its page model's view state in the live view scaffold and hands the user's
// gestures to the model's actions. The route never pops by itself: back leaves fullscreen, or asks the
// model to close the page (it pops its own route when it closes).
Item {
    id: page
    objectName: "livePage"

    // A live page model: `view`, `routeId` and the actions.
    property QtObject model: null
    property int routeId: -1
    readonly property bool popDisabled: true
    readonly property LiveViewState view: model ? model.view : null
    readonly property bool fullscreen: view !== null && view.fullscreen

    Binding {
        target: page.model
        property: "routeId"
        value: page.routeId
        when: page.model !== null
    }
    Connections {
        target: Navigator
        function onPopDeclined(routeId) {
            if (routeId !== page.routeId || !page.model)
                return;
            if (page.fullscreen)
                page.model.setPageFullscreen(false);
            else
                page.model.closePage();
        }
    }

    LiveViewScaffold {
        anchors.fill: parent
        view: page.view
        content: liveArea
        controls: controlsComponent
        overlayButtons: overlayButtonsComponent
        optionItems: optionItemsComponent
        onCloseRequested: page.model.closePage()
        onFullscreenRequested: on => page.model.setPageFullscreen(on)
        onToggleControlsRequested: page.model.toggleControls()
        onHorizontalDragEnded: velocity => page.model.swipeToCapture(velocity)
        onStripItemSelected: index => page.model.selectStripItem(index)
    }

    // ---- The live area ----
    Item {
        id: liveArea
        objectName: "liveArea"
        anchors.fill: parent
        readonly property int kind: page.view ? page.view.liveArea : LiveViewState.MessageArea

        LiveMessageView {
            objectName: "liveMessage"
            anchors.fill: parent
            visible: liveArea.kind === LiveViewState.MessageArea
            text: page.view ? page.view.messageText : ""
            isError: page.view !== null && page.view.messageIsError
            showSpinner: page.view !== null && page.view.messageSpinner
            icon: page.view && page.view.messageIcon ? 0xE6A8 : 0
        }
        // Kept while other areas show, so the renderer keeps its sink and the last frame stays.
        VideoOutput {
            id: preview
            objectName: "livePreview"
            anchors.fill: parent
            visible: liveArea.kind === LiveViewState.PreviewArea
            fillMode: VideoOutput.PreserveAspectFit
            transform: Scale {
                origin.x: preview.width / 2
                xScale: page.view && page.view.previewMirrored ? -1 : 1
            }
            Component.onCompleted: page.handOverSink()
        }
        Rectangle {
            objectName: "liveReconnecting"
            anchors.fill: parent
            visible: preview.visible && page.view !== null && page.view.reconnecting
            color: Qt.rgba(0, 0, 0, 115 / 255)

            LiveMessageView {
                anchors.fill: parent
                text: Texts.session.reconnecting
                showSpinner: true
            }
        }
        Loader {
            id: captureView
            objectName: "liveCaptureView"
            anchors.fill: parent
            readonly property url file: LiveLayout.moduleFile("live/CaptureView.qml")
            active: liveArea.kind === LiveViewState.CaptureArea && file.toString() !== ""
            source: file
            onLoaded: {
                item.state = page.view;
                item.model = page.model;
            }
        }
        Button {
            objectName: "backToLiveButton"
            x: 12
            y: 12
            visible: liveArea.kind === LiveViewState.CaptureArea && !page.fullscreen
            text: Texts.session.backToLiveLabel
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.TabFocus
            Material.background: Qt.rgba(0, 0, 0, 138 / 255)
            Material.foreground: "white"
            onClicked: page.model.backToLive()
        }
    }
    onModelChanged: handOverSink()
    function handOverSink() {
        if (page.model && preview.videoSink)
            page.model.setPreviewSink(preview.videoSink);
    }

    // ---- The controls under the preview ----
    Component {
        id: controlsComponent
        ColumnLayout {
            id: controls
            readonly property LiveViewState view: page.view
            readonly property int mode: view ? view.controlsMode : LiveViewState.GapControls
            spacing: 0

            Item {
                implicitHeight: 16
            }
            Item {
                visible: controls.mode === LiveViewState.GapControls
                implicitHeight: 20
            }
            Label {
                objectName: "liveControlsText"
                Layout.fillWidth: true
                visible: controls.mode === LiveViewState.ErrorWithRetryControls
                         || controls.mode === LiveViewState.NotAllowedControls
                text: controls.view ? controls.view.controlsText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyMedium
                color: Theme.onSurface
            }
            Button {
                objectName: "liveTryAgain"
                Layout.alignment: Qt.AlignHCenter
                visible: controls.mode === LiveViewState.TryAgainControls
                         || controls.mode === LiveViewState.ErrorWithRetryControls
                text: Texts.actions.tryAgain
                font.capitalization: Font.MixedCase
                focusPolicy: Qt.TabFocus
                icon.width: 0
                contentItem: Row {
                    spacing: 8
                    IconGlyph {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "refresh"
                        size: 18
                        color: Theme.primary
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.actions.tryAgain
                        font: Theme.labelLarge
                        color: Theme.primary
                    }
                }
                onClicked: page.model.tryAgain()
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: controls.mode === LiveViewState.CaptureControls
                spacing: 0

                LiveCaptureButtons {
                    objectName: "liveCaptureRow"
                    Layout.alignment: Qt.AlignHCenter
                    view: controls.view
                    onRecord: page.model.startRecording()
                    onStop: page.model.stopRecording()
                    onTakePhoto: page.model.takePhoto()
                }
                Item {
                    implicitHeight: 16
                }
                LiveInfoCard {
                    objectName: "liveInfoCard"
                    Layout.fillWidth: true
                    visible: !(controls.view && controls.view.showDetailsCard)
                    title: controls.view ? controls.view.infoTitle : ""
                    details: controls.view ? controls.view.infoDetails : ""
                    subtitle: controls.view ? controls.view.infoSubtitle : ""
                }
                CaptureDetailsCard {
                    objectName: "liveDetailsCard"
                    Layout.fillWidth: true
                    visible: controls.view !== null && controls.view.showDetailsCard
                    record: controls.view ? controls.view.detailsRecord : ({})
                }
                Item {
                    implicitHeight: 16
                }
                // Four chips at most: 216 px, one line at every width the page takes.
                Row {
                    objectName: "liveChips"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    LiveControlChip {
                        objectName: "switchWebcamChip"
                        visible: controls.view !== null && controls.view.showSwitchWebcam
                        label: Texts.webcam.switchWebcam
                        iconName: "live-switch-webcam"
                        canTap: controls.view !== null && controls.view.switchWebcamEnabled
                        onTap: page.model.chooseCamera()
                    }
                    LiveControlChip {
                        objectName: "qualityChip"
                        visible: controls.view !== null && controls.view.showQualityChip
                        label: Texts.settings.capture.useHighCaptureQuality
                        iconName: "live-quality"
                        checked: controls.view !== null && controls.view.qualityChecked
                        canTap: controls.view !== null && controls.view.qualityEnabled
                        onTap: page.model.toggleQuality()
                    }
                    LiveControlChip {
                        objectName: "mirrorChip"
                        label: Texts.liveControls.mirror
                        iconName: "live-mirror"
                        checked: controls.view !== null && controls.view.mirrorChecked
                        canTap: true
                        onTap: page.model.toggleMirror()
                    }
                    LiveControlChip {
                        objectName: "fullscreenChip"
                        label: Texts.liveControls.fullscreen
                        iconName: "live-fullscreen"
                        canTap: true
                        onTap: page.model.setPageFullscreen(true)
                    }
                }
            }
        }
    }

    // ---- The fullscreen overlay's bar ----
    Component {
        id: overlayButtonsComponent
        Item {
            readonly property int mode: page.view ? page.view.overlayMode : LiveViewState.NoOverlayButtons
            implicitWidth: mode === LiveViewState.OverlayButtons ? compactButtons.implicitWidth
                                                                 : mode === LiveViewState.OverlayText ? overlayText.implicitWidth : 0
            implicitHeight: mode === LiveViewState.OverlayButtons ? compactButtons.implicitHeight
                                                                  : mode === LiveViewState.OverlayText ? overlayText.implicitHeight : 0

            Label {
                id: overlayText
                objectName: "overlayText"
                width: parent.width
                visible: parent.mode === LiveViewState.OverlayText
                text: page.view ? page.view.controlsText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: "white"
                font: Theme.bodyMedium
            }
            LiveCaptureButtons {
                id: compactButtons
                objectName: "overlayCaptureButtons"
                visible: parent.mode === LiveViewState.OverlayButtons
                compact: true
                view: page.view
                onRecord: page.model.startRecording()
                onStop: page.model.stopRecording()
                onTakePhoto: page.model.takePhoto()
            }
        }
    }
    Component {
        id: optionItemsComponent
        Row {
            readonly property bool session: page.view !== null && page.view.hasSession
            QuickOptionItem {
                objectName: "switchWebcamItem"
                visible: parent.session && page.view.showSwitchWebcam
                label: Texts.webcam.switchWebcam
                iconName: "live-switch-webcam"
                canTap: page.view !== null && page.view.switchWebcamEnabled
                onTap: page.model.chooseCamera()
            }
            QuickOptionItem {
                objectName: "qualityItem"
                visible: parent.session && page.view.showQualityItem
                label: Texts.settings.capture.useHighCaptureQuality
                iconName: "live-quality"
                checked: page.view !== null && page.view.qualityChecked
                canTap: page.view !== null && page.view.qualityEnabled
                onTap: page.model.toggleQuality()
            }
            QuickOptionItem {
                objectName: "mirrorItem"
                visible: parent.session
                label: Texts.liveControls.mirror
                iconName: "live-mirror"
                checked: page.view !== null && page.view.mirrorChecked
                canTap: true
                onTap: page.model.toggleMirror()
            }
            QuickOptionItem {
                objectName: "exitFullscreenItem"
                label: Texts.liveControls.exitFullscreen
                iconName: "live-exit-fullscreen"
                checked: true
                canTap: true
                onTap: page.model.setPageFullscreen(false)
            }
        }
    }
}
