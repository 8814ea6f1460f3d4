import QtQuick
import QtQuick.Controls.Material
import Lumivex

// Takes a photo. Disabled without a handler.
RoundButton {
    id: button
    property bool compact: false
    property bool canTap: false

    signal tap

    readonly property color accent: Theme.dark ? Theme.primary : Theme.primaryContainer

    enabled: canTap
    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    padding: 12
    flat: compact
    focusPolicy: Qt.TabFocus
    onClicked: tap()

    background: Rectangle {
        objectName: "shutterButtonFill"
        radius: width / 2
        color: button.compact ? "transparent"
                              : button.enabled ? Theme.secondaryContainer : Theme.withAlpha(Theme.onSurface, 0.12)
        FocusOverlay {
            control: button
            radius: parent.radius
            tint: button.compact ? "white" : Theme.onSecondaryContainer
        }
    }
    contentItem: IconGlyph {
        objectName: "shutterButtonIcon"
        code: 0xE4B6
        color: button.compact ? (button.enabled ? button.accent : Qt.rgba(1, 1, 1, 98 / 255))
                              : (button.enabled ? Theme.onSecondaryContainer : Theme.withAlpha(Theme.onSurface, 0.38))
    }
    ToolTip.text: Texts.liveControls.takePhoto
    ToolTip.visible: hovered
    Accessible.name: Texts.liveControls.takePhoto
}
