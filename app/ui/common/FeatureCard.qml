import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// One card of the onboarding pager: an icon tile at the top, the title and the text at the bottom. It
// needs a bounded height.
Item {
    id: card
    property int iconCode: 0
    property string title: ""
    property string body: ""

    Rectangle {
        id: box
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 12
        anchors.bottomMargin: 36
        radius: 28
        color: Theme.surfaceElevation3
        border.width: 1
        border.color: Theme.withAlpha(Theme.primary, 0.25)

        // The card's one shadow: 12 down, blurred over 24.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.bottomMargin: -12
            radius: 28
            color: Theme.withAlpha(Theme.shadow, Theme.dark ? 0.2 : 0.1)
            opacity: 0.6
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 24
            anchors.bottomMargin: 20
            spacing: 0
            Rectangle {
                implicitWidth: 28 + 28
                implicitHeight: 28 + 28
                radius: 20
                color: Theme.secondaryContainer
                IconGlyph {
                    anchors.centerIn: parent
                    code: card.iconCode
                    size: 28
                    color: Theme.onSecondaryContainer
                }
            }
            Item {
                Layout.fillHeight: true
            }
            Label {
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.boldHeadline
                color: Theme.onSurface
                Layout.fillWidth: true
            }
            Item {
                implicitHeight: 12
            }
            Label {
                text: card.body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                lineHeight: 1.45
                color: Theme.onSurfaceVariant
                Layout.fillWidth: true
            }
        }
    }
}
