import QtQuick
import QtQuick.Templates as T
import Lumivex

// The focused state's layer of a control drawn by the app: its content colour at 10 % over its shape,
// while the control shows the keyboard focus (reached by Tab, not by a click).
Rectangle {
    objectName: "focusOverlay"
    required property T.Control control
    property color tint: Theme.onSurface

    anchors.fill: parent
    color: tint
    opacity: 0.10
    visible: control.visualFocus
}
