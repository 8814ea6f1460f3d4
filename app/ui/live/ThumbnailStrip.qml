import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The horizontal strip of the live item and the session's captures. Items are centred while they do not
// fill the width; the selection (or the newest capture, while the user follows the newest) is kept in
// view after each change.
Item {
    id: strip
    property var model: null
    property int selectedIndex: 0
    property real leftPadding: 8
    property real rightPadding: 8
    property real bottomPadding: 10
    property color selectedFill: Theme.surface
    property color idleColour: Theme.accentColorB
    property color shadowColour: Qt.rgba(0, 0, 0, Theme.dark ? 0.87 : 0.26)
    property color selectedRing: Theme.primary

    signal itemSelected(int index)

    readonly property int itemCount: list.count
    readonly property real centring: LiveLayout.stripCentringOffset(itemCount, width, leftPadding, rightPadding)
    readonly property bool rightToLeft: list.effectiveLayoutDirection === Qt.RightToLeft

    // What the previous build saw (-1: not yet).
    property int lastItemCount: -1
    property int lastSelectedIndex: -1
    property real lastWidth: -1

    // Scroll offsets from the list's start, whichever side that is.
    readonly property real minX: list.originX - list.leftMargin
    readonly property real maxX: Math.max(minX, list.originX + list.contentWidth + list.rightMargin - list.width)
    function offset() {
        return rightToLeft ? maxX - list.contentX : list.contentX - minX;
    }
    function contentXOf(offset) {
        return rightToLeft ? maxX - offset : minX + offset;
    }

    function rebuilt() {
        // Without a model the strip is not shown: a layout switch hands the model to the other layout's
        // strip. Shown again, it starts without memory, so its first build brings the selection into view.
        if (!model) {
            lastItemCount = -1;
            lastSelectedIndex = -1;
            lastWidth = -1;
            return;
        }
        const target = LiveLayout.stripScrollTarget(lastItemCount, lastSelectedIndex, lastWidth, itemCount,
                                                    selectedIndex, width);
        const previous = lastSelectedIndex;
        lastItemCount = itemCount;
        lastSelectedIndex = selectedIndex;
        lastWidth = width;
        if (target >= 0)
            Qt.callLater(strip.reveal, target, previous);
    }
    function reveal(target, previous) {
        list.forceLayout();
        const start = rightToLeft ? list.rightMargin : list.leftMargin;
        const end = rightToLeft ? list.leftMargin : list.rightMargin;
        const plan = LiveLayout.stripScroll(target, previous, itemCount, start, end, list.width, offset(),
                                            maxX - minX);
        if (plan.action === "none")
            return;
        scrollAnimation.stop();
        if (plan.action === "jump") {
            list.contentX = contentXOf(plan.offset);
        } else {
            scrollAnimation.to = contentXOf(plan.offset);
            scrollAnimation.start();
        }
    }
    onModelChanged: Qt.callLater(rebuilt)
    onItemCountChanged: Qt.callLater(rebuilt)
    onSelectedIndexChanged: Qt.callLater(rebuilt)
    onWidthChanged: Qt.callLater(rebuilt)
    Component.onCompleted: Qt.callLater(rebuilt)

    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
    }

    ListView {
        id: list
        objectName: "thumbnailStripList"
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: LiveLayout.stripItemGap
        leftMargin: strip.leftPadding + strip.centring
        rightMargin: strip.rightPadding + strip.centring
        cacheBuffer: 256
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: strip.model

        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentX"
            duration: 250
            easing.type: Easing.Bezier
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }

        delegate: Item {
            id: entry
            required property int index
            required property bool isLive
            required property string artifactId
            required property string mediaKind
            required property int status
            required property string statusLabel
            required property url mediaFile
            required property url posterFile
            required property real durationMs
            required property bool isActiveRecording
            required property int recordingState
            required property real elapsedMs
            required property bool inProgress
            required property bool hasFile
            required property real transferProgress
            required property bool selectable

            readonly property bool selected: index === strip.selectedIndex
            property real t: selected ? 1 : 0
            Behavior on t {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                }
            }

            objectName: "stripItem" + index
            width: LiveLayout.stripItemWidth
            height: list.height

            Rectangle {
                id: outer
                x: 0
                y: 8
                width: parent.width
                height: Math.max(0, parent.height - 8 - strip.bottomPadding)
                radius: 16
                color: strip.mix(strip.idleColour, strip.selectedRing, entry.t)

                SoftShadow {
                    anchors.fill: parent
                    elevation: 3
                    radius: 16
                    color: strip.shadowColour
                }
                Rectangle {
                    id: inner
                    readonly property real ring: 2 * entry.t + 1
                    anchors.fill: parent
                    anchors.margins: ring
                    radius: 16 - ring
                    color: strip.mix(strip.idleColour, strip.selectedFill, entry.t)
                    clip: true

                    Loader {
                        anchors.fill: parent
                        anchors.margins: entry.t
                        sourceComponent: entry.isLive ? liveChip : captureChip
                    }
                }
                Component {
                    id: liveChip
                    LiveChip {}
                }
                Component {
                    id: captureChip
                    CaptureChip {
                        artifactId: entry.artifactId
                        mediaKind: entry.mediaKind
                        status: entry.status
                        statusLabel: entry.statusLabel
                        mediaFile: entry.mediaFile
                        posterFile: entry.posterFile
                        durationMs: entry.durationMs
                        isActiveRecording: entry.isActiveRecording
                        recordingState: entry.recordingState
                        elapsedMs: entry.elapsedMs
                        inProgress: entry.inProgress
                        hasFile: entry.hasFile
                        transferProgress: entry.transferProgress
                    }
                }
                // A button over the item, so that Tab reaches it and Space selects it as a tap does.
                AbstractButton {
                    id: tap
                    objectName: "stripItemTap"
                    anchors.fill: parent
                    enabled: entry.selectable
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    onClicked: strip.itemSelected(entry.index)
                    HoverHandler {
                        cursorShape: tap.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            radius: 16
                            color: "white"
                            opacity: tap.pressed ? 0.16 : tap.hovered ? 0.06 : 0
                        }
                        FocusOverlay {
                            control: tap
                            radius: 16
                            tint: "white"
                        }
                    }
                }
            }
        }
    }
}
