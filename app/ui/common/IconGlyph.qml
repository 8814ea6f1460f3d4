import QtQuick
import Lumivex

// One icon of the icon table: by its designed code point (`code`, with `community` for the community
// font's code points) or by `name`.
Text {
    id: icon
    property int code: 0
    property bool community: false
    property string name: ""
    property real size: 24
    property bool mirrored: false
    readonly property var glyph: name !== "" ? Icons.named(name) : (community ? Icons.community(code) : Icons.code(code))

    text: glyph.text
    font.family: glyph.family
    font.pixelSize: size
    textFormat: Text.PlainText
    color: Theme.onSurface
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    transform: Scale {
        origin.x: icon.width / 2
        xScale: icon.mirrored && Qt.application.layoutDirection === Qt.RightToLeft ? -1 : 1
    }
}
