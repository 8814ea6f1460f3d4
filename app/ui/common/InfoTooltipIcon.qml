import QtQuick
import QtQuick.Controls.Material
import Lumivex

// An outlined info icon whose help text shows in a bubble on hover or long press; a tap hides it.
Item {
    id: root

    property string text

    implicitWidth: 40
    implicitHeight: 40

    IconGlyph {
        anchors.centerIn: parent
        code: 0xF128
        color: Theme.onSurfaceVariant
    }

    HoverHandler {
        id: hover
        onHoveredChanged: bubble.visible = hovered
    }

    TapHandler {
        onLongPressed: bubble.visible = true
        onTapped: bubble.visible = false
    }

    ToolTip {
        id: bubble
        objectName: "infoBubble"
        y: 30
        x: (root.width - width) / 2
        padding: 10
        delay: 0
        timeout: -1
        background: Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
        contentItem: Label {
            width: Math.min(implicitWidth, 300 - 20)
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onInverseSurface
        }
        // At most 300 wide with its padding.
        width: Math.min(contentItem.implicitWidth + 20, 300)
    }
}
