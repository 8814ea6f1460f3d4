import QtQuick
import QtQuick.Controls.Material
import Lumivex

// What a record's state adds over its picture: a dimmed layer with progress while in progress, else the
// error icon of a problem, the play icon of a video and its duration.
Item {
    id: overlay
    property int mediaKind: 0 // FileType: 0 image, 1 video
    property var durationMs: null
    property int status: 6 // RecordStatus
    property var transferProgress: null
    property bool showDurationBadge: false
    property bool showPlayIcon: false
    property bool showProblemIcon: false
    property bool showPercentRing: false
    default property alias child: holder.data

    readonly property bool inProgress: RecordThumbnails.isInProgressStatus(status)
    readonly property bool problem: RecordThumbnails.isProblemStatus(status)
    readonly property bool video: RecordThumbnails.isVideo(mediaKind)
    readonly property bool hasProgress: transferProgress !== null && transferProgress !== undefined
    readonly property real progress: hasProgress ? transferProgress : 0

    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "statusScrim"
        anchors.fill: parent
        visible: overlay.inProgress
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.12 : 0.06)

        TransferProgressRing {
            objectName: "statusRing"
            // It sizes its disc from the space it fills: a small tile gets the small ring.
            anchors.fill: parent
            size: 48
            visible: overlay.showPercentRing && RecordThumbnails.isTransferring(overlay.status)
            progress: overlay.progress
        }
        // The small indicator shows a progress strictly between 0 and 1; otherwise it spins.
        Item {
            anchors.centerIn: parent
            width: 24
            height: 24
            visible: !(overlay.showPercentRing && RecordThumbnails.isTransferring(overlay.status))

            ProgressArc {
                objectName: "statusProgress"
                anchors.fill: parent
                visible: overlay.progress > 0 && overlay.progress < 1
                value: overlay.progress
                colour: Theme.primary
                strokeWidth: 2.5
            }
            BusyIndicator {
                objectName: "statusSpinner"
                anchors.fill: parent
                padding: 0
                visible: !(overlay.progress > 0 && overlay.progress < 1)
                running: visible
            }
        }
    }
    ThumbnailErrorIcon {
        objectName: "statusErrorIcon"
        anchors.fill: parent
        visible: !overlay.inProgress && overlay.problem && overlay.showProblemIcon
    }
    Item {
        anchors.centerIn: parent
        width: 34
        height: 34
        visible: !overlay.inProgress && !overlay.problem && overlay.video && overlay.showPlayIcon

        IconGlyph {
            x: 0
            y: 1
            code: 0xE4CD
            size: 34
            color: Qt.rgba(0, 0, 0, 0.54)
        }
        IconGlyph {
            objectName: "statusPlayIcon"
            code: 0xE4CD
            size: 34
            color: "white"
        }
    }
    DurationBadge {
        objectName: "statusDurationBadge"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: overlay.showDurationBadge && !overlay.inProgress && !overlay.problem && overlay.video
                 && overlay.durationMs !== null && overlay.durationMs !== undefined
        durationMs: visible ? overlay.durationMs : 0
    }
}
