import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Two settings of the settings page at hand on the webcam tab; a change is stored at once and the switches
// show what is stored. Every way out pops no value.
SheetLayout {
    id: root
    objectName: "quickOptionsSheet"

    title: Texts.liveControls.quickOptions
    paddingLeft: 0
    paddingRight: 0
    paddingTop: 16
    paddingBottom: Math.max(0, 16 - bottomSafeInset)

    SettingsPageModel {
        id: settings
    }

    Item {
        implicitHeight: 10
    }
    SettingsSwitchTile {
        objectName: "quickLimitPreviewTo720p"
        leftPadding: 26
        rightPadding: 22
        title: Texts.settings.capture.limitPreviewTo720p
        value: settings.switches.limitPreviewTo720p
        onChanged: v => settings.setSwitch("limitPreviewTo720p", v)
    }
    SettingsSwitchTile {
        objectName: "quickKeepLocalCopies"
        visible: settings.desktop
        leftPadding: 26
        rightPadding: 22
        title: Texts.settings.capture.keepCapturesOnDevice
        value: settings.switches.keepLocalCopies
        onChanged: v => settings.setSwitch("keepLocalCopies", v)
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: 1
        color: Theme.outlineVariant
    }
    Item {
        implicitHeight: 7
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: close.implicitHeight

        Button {
            id: close
            objectName: "quickOptionsClose"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.actions.close
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.onPrimary
            // Drawn here: the style's filled background needs a shader effect that software rendering
            // leaves out.
            background: Rectangle {
                implicitWidth: 64
                implicitHeight: 40
                radius: height / 2
                color: Theme.primary
            }
            onClicked: Navigator.pop()
        }
    }
}
