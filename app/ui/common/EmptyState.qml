import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A centred icon over a short text: what a page shows while it has nothing to list.
Item {
    id: empty
    property int iconCode: 0
    property bool communityIcon: false
    property string iconName: ""
    property real iconSize: 48
    property color iconColor: Theme.onSurfaceFaint
    property string text: ""
    property color textColor: Theme.onSurfaceFaint

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, AppLayout.maxContentWidth)
        spacing: 10
        IconGlyph {
            visible: empty.iconCode !== 0 || empty.iconName !== ""
            code: empty.iconCode
            community: empty.communityIcon
            name: empty.iconName
            size: empty.iconSize
            color: empty.iconColor
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: empty.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: empty.textColor
            font: Theme.bodyLarge
            Layout.fillWidth: true
        }
    }
}
