import QtQuick
import Lumivex

// A 32 × 32 primary-coloured badge with a language code ("EN", "ZH"); one character is drawn larger.
Rectangle {
    id: badge
    property string code: ""

    implicitWidth: 32
    implicitHeight: 32
    radius: 10
    color: Theme.primary

    Text {
        objectName: "badgeCode"
        anchors.fill: parent
        text: badge.code
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        lineHeight: 1.0
        color: Theme.onPrimary
        font.family: Theme.labelLarge.family
        font.weight: Font.Bold
        // Qt Quick fonts take whole pixel sizes: 17.92 and 12.8 round to 18 and 13.
        font.pixelSize: Math.round(badge.code.length <= 1 ? 17.92 : 12.8)
        LayoutMirroring.enabled: false
    }
}
