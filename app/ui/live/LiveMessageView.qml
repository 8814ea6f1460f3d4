import QtQuick
import QtQuick.Controls.Material
import Lumivex

// A message in the live area: an error icon, a spinner or an icon over a centred white text.
Item {
    id: root
    property string text
    property bool isError: false
    property bool showSpinner: false
    // A code point of the icon table, or 0 for none.
    property int icon: 0

    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 48

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 48)
        spacing: 16

        IconGlyph {
            visible: root.isError
            anchors.horizontalCenter: parent.horizontalCenter
            code: 0xF02A0
            size: 48
            color: Theme.error
        }
        BusyIndicator {
            visible: !root.isError && root.showSpinner
            running: visible
            anchors.horizontalCenter: parent.horizontalCenter
        }
        IconGlyph {
            visible: !root.isError && !root.showSpinner && root.icon !== 0
            anchors.horizontalCenter: parent.horizontalCenter
            code: root.icon
            size: 48
            color: "white"
            opacity: 0.54
        }
        Text {
            objectName: "liveMessageText"
            width: Math.min(implicitWidth, root.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "white"
        }
    }
}
