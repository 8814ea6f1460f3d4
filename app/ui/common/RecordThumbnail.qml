import QtQuick
import Lumivex

// A record's square picture: its photo or its video's poster decoded at the slot's size, or a card with
// the file's extension while there is no picture to show.
Item {
    id: thumb
    property string mediaFile: ""
    property int mediaKind: 0 // FileType: 0 image, 1 video
    property color background: Theme.surfaceElevation3
    property bool showPreview: true
    property real size: 40
    property string posterFile: ""
    property var durationMs: null
    property int status: 6 // RecordStatus
    property var transferProgress: null
    property bool showDurationBadge: false
    property bool showPlayIcon: false
    property bool showPercentRing: false
    property string version: ""

    readonly property string picturePath: RecordThumbnails.isVideo(mediaKind) ? posterFile : mediaFile
    readonly property bool placeholder: RecordThumbnails.isProblemStatus(status) || !showPreview
                                        || picturePath === ""

    width: size
    height: size

    RecordStatusOverlay {
        anchors.fill: parent
        mediaKind: thumb.mediaKind
        durationMs: thumb.durationMs
        status: thumb.status
        transferProgress: thumb.transferProgress
        showDurationBadge: thumb.showDurationBadge
        showPlayIcon: thumb.showPlayIcon
        showProblemIcon: true
        showPercentRing: thumb.showPercentRing

        Rectangle {
            objectName: "thumbnailPlaceholder"
            anchors.fill: parent
            visible: thumb.placeholder
            radius: 5
            color: thumb.background
            border.width: 1
            border.color: Theme.withAlpha(Theme.primary, Theme.dark ? 0.22 : 0.14)
            antialiasing: true

            SoftShadow {
                anchors.fill: parent
                elevation: 3
                radius: 5
                color: Qt.rgba(0, 0, 0, Theme.dark ? 0.87 : 0.26)
            }
            Text {
                objectName: "thumbnailPlaceholderLabel"
                anchors.fill: parent
                anchors.margins: 5
                visible: !RecordThumbnails.isProblemStatus(thumb.status)
                         && !RecordThumbnails.isInProgressStatus(thumb.status)
                text: RecordThumbnails.placeholderLabel(thumb.mediaFile)
                textFormat: Text.PlainText
                color: Theme.primary
                font.bold: true
                font.pixelSize: 20
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 6
                maximumLineCount: 1
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: !thumb.placeholder
            color: picture.ready ? thumb.background : "transparent"

            SoftShadow {
                anchors.fill: parent
                visible: picture.ready
                elevation: 3
                color: Qt.rgba(0, 0, 0, Theme.dark ? 0.87 : 0.26)
            }
            ThumbnailPicture {
                id: picture
                objectName: "thumbnailPicture"
                anchors.fill: parent
                fillMode: Image.PreserveAspectCrop
                clip: true
                source: thumb.placeholder ? "" : RecordThumbnails.source(thumb.picturePath, thumb.size, 128,
                                                                          Screen.devicePixelRatio, thumb.version)
            }
        }
    }
}
