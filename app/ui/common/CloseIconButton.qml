import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The close button of a page's bar: at least 48 × 48, tooltip "Close".
ToolButton {
    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    contentItem: IconGlyph {
        code: 0xE16A
        color: parent.enabled ? Theme.onSurfaceVariant : Theme.onSurfaceFaint
    }
    ToolTip.text: Texts.actions.close
    ToolTip.visible: hovered
}
