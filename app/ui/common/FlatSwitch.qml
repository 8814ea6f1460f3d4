import QtQuick
import QtQuick.Controls.Material
import Lumivex

// A switch drawn without the style's shader shadow, which software rendering leaves out, handle and all.
// Without the shadow a light handle vanishes on a light track, so the handle gets an outline while off.
Switch {
    id: control
    Component.onCompleted: {
        indicator.Material.elevation = 0;
        indicator.handle.border.width = Qt.binding(() => control.checked ? 0 : 1);
        indicator.handle.border.color = Qt.binding(() => Theme.outline);
    }
}
