import QtQuick
import QtQuick.Layouts
import Lumivex

// A record's picture in a grid cell: its subtitle above, its title below and, between them, the picture
// (whole, not cropped) or the file's extension.
Item {
    id: grid
    property string title: ""
    property string mediaFile: ""
    property int mediaKind: 0 // FileType: 0 image, 1 video
    property string subtitle: ""
    property color background: Theme.surfaceElevation3
    property color textColour: Theme.onSurface
    property bool showPreview: true
    property string posterFile: ""
    property var durationMs: null
    property int status: 6 // RecordStatus
    property var transferProgress: null
    property bool showSubtitle: true
    property string version: ""

    readonly property string picturePath: RecordThumbnails.isVideo(mediaKind) ? posterFile : mediaFile
    readonly property bool problem: RecordThumbnails.isProblemStatus(status)
    readonly property bool placeholder: problem || !showPreview || picturePath === ""

    // For a tile handed to another record: nothing of the last one stays shown while this one's loads.
    function restartPicture() {
        picture.clear();
        picture.take();
    }

    RecordStatusOverlay {
        anchors.fill: parent
        mediaKind: grid.mediaKind
        durationMs: grid.durationMs
        status: grid.status
        transferProgress: grid.transferProgress
        showDurationBadge: false
        showPlayIcon: true
        showProblemIcon: false
        showPercentRing: true

        Rectangle {
            anchors.fill: parent
            color: grid.background

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Text {
                    objectName: "gridThumbnailSubtitle"
                    Layout.fillWidth: true
                    visible: grid.showSubtitle
                    text: grid.subtitle
                    textFormat: Text.PlainText
                    color: grid.textColour
                    font: Theme.bodySmall
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ThumbnailErrorIcon {
                        objectName: "gridThumbnailError"
                        anchors.fill: parent
                        visible: grid.placeholder && grid.problem
                    }
                    Text {
                        objectName: "gridThumbnailLabel"
                        anchors.fill: parent
                        visible: grid.placeholder && !grid.problem && !RecordThumbnails.isInProgressStatus(grid.status)
                        text: RecordThumbnails.placeholderLabel(grid.title)
                        textFormat: Text.PlainText
                        color: Theme.primary
                        font.family: Theme.titleLarge.family
                        font.pixelSize: Theme.titleLarge.pixelSize
                        font.bold: true
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    ThumbnailPicture {
                        id: picture
                        objectName: "gridThumbnailPicture"
                        anchors.fill: parent
                        anchors.margins: 8
                        visible: !grid.placeholder
                        fillMode: Image.PreserveAspectFit
                        source: grid.placeholder ? "" : RecordThumbnails.source(grid.picturePath, 200, 200,
                                                                                Screen.devicePixelRatio, grid.version)
                    }
                    DurationBadge {
                        anchors.right: picture.right
                        anchors.bottom: picture.bottom
                        anchors.margins: 2
                        visible: !grid.placeholder && RecordThumbnails.isVideo(grid.mediaKind)
                                 && grid.durationMs !== null && grid.durationMs !== undefined
                        durationMs: visible ? grid.durationMs : 0
                    }
                }
                Text {
                    objectName: "gridThumbnailTitle"
                    Layout.fillWidth: true
                    text: grid.title
                    textFormat: Text.PlainText
                    color: grid.textColour
                    font: Theme.bodySmall
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }
}
