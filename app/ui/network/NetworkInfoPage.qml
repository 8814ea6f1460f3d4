import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// "Network Log & Info": the live network log in the first tab, this device's information with "Copy"
// and "Reset" in the second.
Page {
    id: root

    NetworkInfoModel {
        id: info
    }

    header: ToolBar {
        Material.foreground: Theme.onSurface
        background: Rectangle {
            color: Theme.surface
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                ToolButton {
                    objectName: "backButton"
                    contentItem: IconGlyph {
                        name: "back"
                    }
                    onClicked: Navigator.pop()
                }
                Label {
                    Layout.fillWidth: true
                    text: Texts.networkLog.networkLogAndInfoTitle
                    textFormat: Text.PlainText
                    font: Theme.titleLarge
                    elide: Text.ElideRight
                }
            }
            TabBar {
                id: tabs
                objectName: "networkTabs"
                Layout.fillWidth: true
                background: Rectangle {
                    color: Theme.surface
                }
                TabButton {
                    objectName: "logTab"
                    contentItem: IconGlyph {
                        code: 0xE314
                        color: tabs.currentIndex === 0 ? Theme.primary : Theme.onSurfaceVariant
                    }
                }
                TabButton {
                    objectName: "infoTab"
                    contentItem: IconGlyph {
                        code: 0xE33D
                        color: tabs.currentIndex === 1 ? Theme.primary : Theme.onSurfaceVariant
                    }
                }
            }
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: tabs.currentIndex

        NetworkLogView {
            objectName: "networkLogView"
        }

        PageContainer {
            objectName: "networkInfoList"

            InfoCard {
                label: Texts.settings.deviceName
                value: info.deviceName
            }
            InfoCard {
                label: Texts.systemInfo.ip
                value: info.addresses
            }
            InfoCard {
                label: Texts.portAndDiscovery.portLabel
                value: info.port
            }
            InfoCard {
                label: Texts.systemInfo.os
                value: info.operatingSystem
            }
            InfoCard {
                label: Texts.systemInfo.commandLine
                value: info.commandLine
            }
            InfoCard {
                label: Texts.systemInfo.systemInfo
                value: info.systemInfo
            }
            InfoCard {
                label: Texts.systemInfo.displays
                value: info.displays
            }
            InfoCard {
                label: Texts.settings.settings
                value: info.settings
            }
            Item {
                implicitHeight: 20
            }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                ActionButton {
                    objectName: "copyDiagnostics"
                    text: Texts.actions.copy
                    onClicked: info.copyDiagnostics()
                }
                ActionButton {
                    objectName: "resetAppData"
                    text: Texts.actions.reset
                    onClicked: info.resetAppData()
                }
            }
            Item {
                implicitHeight: 10
            }
        }
    }
}
