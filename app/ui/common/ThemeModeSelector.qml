import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The theme mode row: "Theme" with the current mode, and three toggle buttons light, system, dark. A tap
// on the row elsewhere picks the next mode in that order, from dark back to light.
// Modes: 0 system, 1 light, 2 dark (the settings' order).
ItemDelegate {
    id: selector
    property int mode: 0
    signal changed(int mode)
    readonly property var order: [1, 0, 2]
    readonly property var labels: [Texts.settings.themeModes.themeSystem, Texts.settings.themeModes.themeLight,
        Texts.settings.themeModes.themeDark]

    function nextMode(current) {
        const at = order.indexOf(current);
        return order[(at + 1) % order.length];
    }

    Layout.fillWidth: true
    leftPadding: 16
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
    onClicked: selector.changed(nextMode(selector.mode))

    contentItem: RowLayout {
        spacing: 16
        IconGlyph {
            code: 0xE108
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            // Filling labels let the column (and so the row) take the width left beside the buttons.
            Label {
                Layout.fillWidth: true
                text: Texts.settings.colors.theme
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
            Label {
                objectName: "themeModeSubtitle"
                Layout.fillWidth: true
                text: selector.labels[selector.mode]
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
        Row {
            spacing: 0
            Repeater {
                model: [{mode: 1, code: 0xE37A, community: false, pad: [8, 4, 4, 4]},
                    {mode: 0, code: 0xF050E, community: true, pad: [4, 4, 4, 4]},
                    {mode: 2, code: 0xE1B0, community: false, pad: [4, 4, 8, 4]}]
                delegate: ToolButton {
                    required property var modelData
                    objectName: "themeMode" + modelData.mode
                    checkable: true
                    checked: selector.mode === modelData.mode
                    leftPadding: modelData.pad[0]
                    topPadding: modelData.pad[1]
                    rightPadding: modelData.pad[2]
                    bottomPadding: modelData.pad[3]
                    contentItem: IconGlyph {
                        code: modelData.code
                        community: modelData.community
                        color: checked ? Theme.primary : Theme.onSurfaceVariant
                    }
                    ToolTip.text: selector.labels[modelData.mode]
                    ToolTip.visible: hovered
                    onClicked: {
                        checked = Qt.binding(() => selector.mode === modelData.mode);
                        selector.changed(modelData.mode);
                    }
                }
            }
        }
    }
}
