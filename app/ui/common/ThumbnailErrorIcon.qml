import QtQuick
import Lumivex

// In place of a picture that could not be shown: the error glyph, sized to its space.
Item {
    id: root
    implicitWidth: 40
    implicitHeight: 40

    IconGlyph {
        anchors.centerIn: parent
        code: 0xE0E1
        size: root.width > 0 && root.height > 0 ? 0.8 * Math.min(root.width, root.height) : 40
        color: Theme.error
    }
}
