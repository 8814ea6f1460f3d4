import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The first tab of the home page: the capture computers nearby and this one; a tap opens one's webcam.
Item {
    id: tab
    objectName: "webcamTab"

    property alias model: tabModel
    property bool showHidden: false
    // The visible count of the previous frame: the placeholder changes without animation unless both this
    // and the current count are above 0.
    property int lastVisibleCount: 0
    readonly property bool compact: AppLayout.isCompact(width)
    readonly property bool showPlaceholder: tabModel.visibleCount === 0 || tabModel.scanning

    WebcamTabModel {
        id: tabModel
        onVisibleCountChanged: afterFrame.restart()
    }
    // Dies with the tab, unlike a deferred call.
    Timer {
        id: afterFrame
        interval: 0
        running: true
        onTriggered: tab.lastVisibleCount = tabModel.visibleCount
    }

    function toggleHiddenDevices(shownBefore) {
        tab.showHidden = !shownBefore;
        if (tab.showHidden)
            scrollToEnd.restart();
    }

    Timer {
        id: scrollToEnd
        interval: 200
        onTriggered: {
            endAnimation.to = Math.max(0, list.contentHeight - list.height);
            endAnimation.restart();
        }
    }
    NumberAnimation {
        id: endAnimation
        target: list
        property: "contentY"
        duration: 700
        easing.type: Easing.Bezier
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    Flickable {
        id: list
        objectName: "webcamTabList"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + column.y * 2
        clip: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        // Pulling the list down past its top edge scans again.
        onDragEnded: {
            if (verticalOvershoot < -70)
                tabModel.rescanNearbyDevices();
        }

        Column {
            id: column
            width: Math.min(list.width, AppLayout.maxContentWidth)
            x: (list.width - width) / 2
            y: tab.compact ? 0 : 8

            ConnectionStatusCard {
                width: parent.width
            }
            NearbyDevicesHeader {
                width: parent.width
                scanning: tabModel.scanning
                hiddenTypes: tabModel.hiddenTypes
                offerThisDevice: tabModel.thisDeviceListed
                onScan: tabModel.rescanNearbyDevices()
                onToggleType: type => tabModel.toggleHiddenDeviceType(type)
            }
            Item {
                id: placeholderSlot
                objectName: tab.showPlaceholder ? "device-placeholder" : "device-placeholder-empty"
                readonly property bool animated: tabModel.visibleCount > 0 && tab.lastVisibleCount > 0
                width: parent.width
                height: tab.showPlaceholder ? placeholder.implicitHeight : 0
                opacity: tab.showPlaceholder ? 1 : 0
                clip: true
                Behavior on height {
                    enabled: placeholderSlot.animated
                    NumberAnimation { duration: 350 }
                }
                Behavior on opacity {
                    enabled: placeholderSlot.animated
                    NumberAnimation { duration: 350 }
                }
                DevicePlaceholder {
                    id: placeholder
                    objectName: "devicePlaceholder"
                    width: parent.width
                    visible: placeholderSlot.height > 0
                    scanning: tabModel.scanning
                }
            }
            // Rows come and go by fingerprint: a change of the lists rebuilds only the tiles that changed.
            Repeater {
                objectName: "visibleTiles"
                model: tabModel.visibleDevices
                delegate: NearbyDeviceTile {
                    objectName: "deviceTile-" + fingerprint
                    width: column.width
                    onTapped: fingerprint => tabModel.onWebcamTabDeviceTap(fingerprint)
                }
            }
            ThisDeviceTile {
                objectName: "thisDeviceTile"
                width: parent.width
                visible: tabModel.thisDeviceListed && !tabModel.thisDeviceHidden
                device: tabModel.thisDevice
                onTapped: tabModel.openLocalWebcamPageFromTab()
            }
            ShowMoreToggle {
                width: parent.width
                expanded: tab.showHidden
                onToggled: shownBefore => tab.toggleHiddenDevices(shownBefore)
            }
            Item {
                width: parent.width
                height: 10
            }
            Column {
                id: hiddenSection
                objectName: "hiddenSection"
                width: parent.width
                visible: opacity > 0
                opacity: tab.showHidden ? 1 : 0
                Behavior on opacity {
                    NumberAnimation { duration: 500 }
                }
                Repeater {
                    objectName: "hiddenTiles"
                    model: tabModel.hiddenDevices
                    delegate: NearbyDeviceTile {
                        objectName: "hiddenDeviceTile-" + fingerprint
                        width: hiddenSection.width
                        onTapped: fingerprint => tabModel.onWebcamTabDeviceTap(fingerprint)
                    }
                }
                ThisDeviceTile {
                    objectName: "hiddenThisDeviceTile"
                    width: parent.width
                    opacity: 0.72
                    visible: tabModel.thisDeviceListed && tabModel.thisDeviceHidden
                    device: tabModel.thisDevice
                    onTapped: tabModel.openLocalWebcamPageFromTab()
                }
                Item {
                    width: parent.width
                    height: tabModel.hiddenDevices.count > 0 ? 10 : 0
                }
                Label {
                    objectName: "captureDevicesOnlyHint"
                    x: 16
                    width: parent.width - 32
                    text: Texts.deviceList.captureDevicesOnlyHint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
                Item {
                    width: parent.width
                    height: 10
                }
                Button {
                    objectName: "needHelp"
                    anchors.horizontalCenter: parent.horizontalCenter
                    flat: true
                    text: Texts.about.needHelp
                    onClicked: tabModel.openHelp()
                }
            }
        }
    }
}
