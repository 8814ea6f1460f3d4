import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The tonal buttons of the network pages ("Copy", "Clear", "Reset"). The background is drawn here: the
// style's own one needs a shader effect, which software rendering leaves out.
Button {
    id: button

    font.capitalization: Font.MixedCase
    Material.foreground: enabled ? Theme.onSecondaryContainer : Theme.withAlpha(Theme.onSurface, 0.38)
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: height / 2
        color: button.enabled ? Theme.secondaryContainer : Theme.withAlpha(Theme.onSurface, 0.12)
    }
}
