import QtQuick
import Lumivex

// The settings tab until its page exists: its title only.
EmptyState {
    objectName: "settingsTab"
    iconName: "tab-settings"
    text: Texts.settings.settings
}
