import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The settings in five sections; each change is stored the moment it is made. A tab of the home page, or
// (standalone) a pushed page with its own background and a back button.
Item {
    id: root
    objectName: "settingsPage"

    property bool standalone: false
    readonly property alias model: settings
    readonly property var switches: settings.switches

    SettingsPageModel {
        id: settings
    }

    // Inside the tab the page counts as shown once the tab is; a pushed page is shown at once.
    onVisibleChanged: {
        if (visible)
            settings.activate();
    }
    Component.onCompleted: {
        if (visible)
            settings.activate();
    }

    Rectangle {
        anchors.fill: parent
        visible: root.standalone
        color: Theme.surface
        GradientFill {
            anchors.fill: parent
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentHeight: column.implicitHeight + column.y + scroller.insets.bottom
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property var insets: root.standalone ? AppLayout.contentInsets(width, 16, 0, 8, 0)
                                                      : AppLayout.contentInsets(width, 0, 16, 8, 16)

        Item {
            id: topBar
            visible: root.standalone
            width: scroller.width
            height: root.standalone ? 56 : 0
            PageBackground {
                anchors.fill: parent
                gradientWidth: root.width
                gradientHeight: root.height
            }
            RowLayout {
                anchors.fill: parent
                spacing: 4
                ToolButton {
                    objectName: "settingsBack"
                    contentItem: IconGlyph {
                        name: "back"
                    }
                    onClicked: Navigator.pop()
                }
                Label {
                    Layout.fillWidth: true
                    text: Texts.settings.settings
                    textFormat: Text.PlainText
                    font: Theme.titleLarge
                    color: Theme.onSurface
                    elide: Text.ElideRight
                }
            }
        }

        ColumnLayout {
            id: column
            y: topBar.height + scroller.insets.top
            x: scroller.insets.left
            width: Math.max(0, scroller.width - scroller.insets.left - scroller.insets.right)
            spacing: 0

            SettingsSection {
                objectName: "webcamSection"
                title: Texts.webcam.webcam
                SettingsTile {
                    objectName: "preferredWebcamTile"
                    visible: settings.desktop
                    iconName: "settings-webcam"
                    title: Texts.settings.capture.preferredWebcam
                    subtitle: settings.preferredWebcamLabel.length > 0 ? settings.preferredWebcamLabel
                                                                       : Texts.settings.languageDialog.automatic
                    onClicked: settings.pickDefaultWebcam()
                }
                SettingsSwitchTile {
                    objectName: "highQualityTile"
                    iconName: "settings-quality"
                    title: Texts.settings.capture.useHighCaptureQuality
                    value: root.switches.highQuality
                    onChanged: v => settings.setSwitch("highQuality", v)
                }
                SettingsSwitchTile {
                    objectName: "limitPreviewTo720pTile"
                    iconName: "settings-720p"
                    title: Texts.settings.capture.limitPreviewTo720p
                    value: root.switches.limitPreviewTo720p
                    onChanged: v => settings.setSwitch("limitPreviewTo720p", v)
                }
                SettingsSwitchTile {
                    objectName: "previewMirrorTile"
                    iconName: "settings-mirror"
                    title: Texts.settings.capture.mirrorLivePreview
                    value: root.switches.previewMirror
                    onChanged: v => settings.setSwitch("previewMirror", v)
                }
                SettingsSwitchTile {
                    objectName: "fullScreenTile"
                    iconName: "settings-full-screen"
                    title: Texts.settings.startInFullScreen
                    value: root.switches.fullScreen
                    onChanged: v => settings.setSwitch("fullScreen", v)
                }
            }

            SettingsSection {
                objectName: "recordsSection"
                title: Texts.records.records
                SettingsSwitchTile {
                    objectName: "gridViewTile"
                    iconName: "grid-view"
                    title: Texts.records.gridView
                    value: root.switches.gridView
                    onChanged: v => settings.setSwitch("gridView", v)
                }
                SettingsSwitchTile {
                    objectName: "filePreviewsTile"
                    iconName: "settings-previews"
                    title: Texts.settings.showFilePreviews
                    value: root.switches.filePreviews
                    onChanged: v => settings.setSwitch("filePreviews", v)
                }
                SettingsSwitchTile {
                    objectName: "keepLocalCopiesTile"
                    visible: settings.desktop
                    iconName: "settings-keep-copies"
                    title: Texts.settings.capture.keepCapturesOnDevice
                    value: root.switches.keepLocalCopies
                    onChanged: v => settings.setSwitch("keepLocalCopies", v)
                }
            }

            SettingsSection {
                objectName: "networkSection"
                title: Texts.portAndDiscovery.network
                SettingsTile {
                    objectName: "deviceNameTile"
                    iconName: "device-this"
                    title: Texts.settings.deviceName
                    subtitle: settings.deviceName
                    onClicked: settings.editDeviceName()
                }
                SettingsTile {
                    objectName: "portAndDiscoveryTile"
                    iconName: "settings-port"
                    title: Texts.portAndDiscovery.portAndDiscovery
                    subtitle: String(settings.port)
                    onClicked: settings.editPortAndDiscovery()
                }
                SettingsSwitchTile {
                    objectName: "hideUnpairedTile"
                    iconName: "settings-hide"
                    title: Texts.settings.hideUnpairedDevices
                    value: root.switches.hideUnpaired
                    onChanged: v => settings.setSwitch("hideUnpaired", v)
                }
                SettingsSwitchTile {
                    objectName: "blockUnpairedTile"
                    iconName: "settings-block"
                    title: Texts.settings.blockPairingRequests
                    value: root.switches.blockUnpaired
                    onChanged: v => settings.setSwitch("blockUnpaired", v)
                }
                SettingsTile {
                    objectName: "networkLogTile"
                    iconName: "log"
                    title: Texts.networkLog.networkLogAndInfo
                    onClicked: settings.openNetworkInfo()
                }
            }

            SettingsSection {
                objectName: "colorsSection"
                title: Texts.settings.colors.colorsAndUi
                SettingsTile {
                    objectName: "languageTile"
                    iconName: "translate"
                    title: Texts.settings.languageDialog.language
                    subtitle: settings.languageChosen ? settings.languageName : Texts.settings.languageDialog.automatic
                    onClicked: settings.openLanguageDialog()
                }
                ThemeModeSelector {
                    objectName: "themeModeTile"
                    mode: settings.themeMode
                    onChanged: m => settings.chooseThemeMode(m)
                }
                SettingsTile {
                    objectName: "accentColorTile"
                    iconName: "settings-accent"
                    title: Texts.settings.colors.accentColor
                    subtitle: settings.accentKind === "dynamic" ? Texts.settings.colors.dynamic
                              : settings.accentKind === "default" ? Texts.settings.colors.defaultLabel
                              : Texts.settings.colors.custom
                    onClicked: settings.openAccentColorDialog()
                    trailing: Rectangle {
                        objectName: "accentSwatch"
                        width: 48
                        height: 48
                        radius: 24
                        color: settings.accentColor
                        border.width: 1
                        border.color: Theme.withAlpha(Theme.onSurface, 0.2)
                    }
                }
            }

            SettingsSection {
                objectName: "applicationSection"
                title: Texts.settings.application
                SettingsSwitchTile {
                    objectName: "autostartTile"
                    visible: settings.desktop
                    iconName: "settings-autostart"
                    title: Texts.settings.autostartOnStartup
                    value: root.switches.autostart
                    onChanged: v => settings.setSwitch("autostart", v)
                }
                SettingsSwitchTile {
                    objectName: "closeToTrayTile"
                    visible: settings.desktop
                    iconName: "settings-background"
                    title: Texts.settings.keepRunningInBackground
                    value: root.switches.closeToTray
                    onChanged: v => settings.setSwitch("closeToTray", v)
                }
                SettingsTile {
                    objectName: "showWelcomeTile"
                    iconName: "settings-welcome"
                    title: Texts.settings.showWelcomeAgain
                    onClicked: settings.showWelcomeAgain()
                }
                SettingsTile {
                    objectName: "sendFeedbackTile"
                    iconName: "settings-feedback"
                    title: Texts.about.sendFeedback
                    onClicked: settings.sendFeedback()
                }
                SettingsTile {
                    objectName: "homepageTile"
                    iconName: "settings-homepage"
                    title: Texts.about.homepage
                    onClicked: settings.openHomepage()
                }
            }
        }
    }
}
