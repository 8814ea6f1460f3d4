import QtQuick
import QtQuick.Controls.Material
import Lumivex

// An option under the preview: an icon button, filled-tonal while checked. Disabled without a handler.
RoundButton {
    id: chip
    property string label: ""
    property int iconCode: 0
    property string iconName: ""
    property bool canTap: false

    signal tap

    enabled: canTap
    implicitWidth: 48
    implicitHeight: 48
    padding: 12
    focusPolicy: Qt.TabFocus
    onClicked: tap()

    background: Rectangle {
        radius: width / 2
        color: !chip.checked ? (chip.hovered && chip.enabled ? Theme.withAlpha(Theme.onSurfaceVariant, 0.08) : "transparent")
                             : chip.enabled ? Theme.secondaryContainer : Theme.withAlpha(Theme.onSurface, 0.12)
        FocusOverlay {
            control: chip
            radius: parent.radius
            tint: chip.checked ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
        }
    }
    contentItem: IconGlyph {
        code: chip.iconCode
        name: chip.iconName
        color: !chip.enabled ? Theme.withAlpha(Theme.onSurface, 0.38)
                             : chip.checked ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    }
    ToolTip.text: label
    ToolTip.visible: hovered
    Accessible.name: label
}
