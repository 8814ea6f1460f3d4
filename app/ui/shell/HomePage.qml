import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The main screen: the five tabs in one page stack, in a compact layout (app bar, drawer and bottom bar)
// below 700 px of width and a wide layout (side panel) from 700 px on.
Item {
    id: home
    objectName: "homePage"

    readonly property bool compact: AppLayout.isCompact(width)
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    readonly property var tabLabels: [Texts.webcam.webcam, Texts.records.records, Texts.devices.devicesTitle,
        Texts.settings.settings, Texts.about.about]
    readonly property var tabIcons: ["tab-webcam", "tab-records", "tab-devices", "tab-settings", "tab-about"]
    property alias model: pageModel
    // The height of the app's snack bar while one shows: the floating button moves up over it.
    property real snackBarHeight: 0

    HomePageModel {
        id: pageModel
    }

    // Settings and about have no place in the compact layout: back to the webcam tab.
    function fallBackWhenCompact() {
        if (home.compact && pageModel.currentTab > 2)
            Qt.callLater(() => {
                if (home.compact && pageModel.currentTab > 2)
                    pageModel.selectHomeTab(0);
            });
    }
    onCompactChanged: fallBackWhenCompact()
    Connections {
        target: pageModel
        function onCurrentTabChanged() {
            home.fallBackWhenCompact();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }
    GradientFill {
        anchors.fill: parent
    }

    // ---- Wide layout: the side panel on the start side ----
    Item {
        id: sidePanel
        objectName: "sidePanel"
        visible: !home.compact
        width: home.compact ? 0 : 220
        height: parent.height
        x: home.rightToLeft ? home.width - width : 0

        PageBackground {
            anchors.fill: parent
            gradientWidth: home.width
            gradientHeight: home.height
            offsetX: home.rightToLeft ? Math.max(0, home.width - sidePanel.width) : 0
        }
        Rectangle {
            width: 1
            height: parent.height
            x: home.rightToLeft ? 0 : parent.width - 1
            color: Theme.withAlpha(Theme.outlineVariant, 0.5)
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 0
            Repeater {
                model: 5
                delegate: ColumnLayout {
                    required property int index
                    spacing: 0
                    Layout.fillWidth: true
                    HomeDivider {
                        visible: index === 3
                    }
                    HomeNavEntry {
                        objectName: "sideEntry" + index
                        Layout.fillWidth: true
                        text: home.tabLabels[index]
                        iconName: home.tabIcons[index]
                        selectedIconName: home.tabIcons[index] + "-selected"
                        selected: pageModel.currentTab === index
                        onClicked: pageModel.selectHomeTab(index)
                    }
                }
            }
            HomeDivider {
                visible: pageModel.showRestartServer
            }
            HomeNavEntry {
                objectName: "sideRestartServer"
                visible: pageModel.showRestartServer
                Layout.fillWidth: true
                text: Texts.server.restartServerButton
                iconCode: 0xF02A1
                errorStyle: true
                onClicked: pageModel.restartServerFlow()
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    // ---- Compact layout: app bar, drawer and bottom bar ----
    ToolBar {
        id: appBar
        objectName: "appBar"
        visible: home.compact
        width: parent.width
        height: 56
        Material.elevation: 0
        background: Item {}
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            ToolButton {
                objectName: "menuButton"
                implicitWidth: 48
                implicitHeight: 48
                contentItem: IconGlyph { code: 0xE3DC }
                ToolTip.text: Texts.common.menu
                ToolTip.visible: hovered
                onClicked: drawer.open()
            }
            Label {
                objectName: "appBarTitle"
                text: home.tabLabels[pageModel.currentTab]
                textFormat: Text.PlainText
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: pageModel.showRestartServer ? "restartServerButton" : "settingsButton"
                implicitWidth: 48
                implicitHeight: 48
                contentItem: IconGlyph {
                    code: pageModel.showRestartServer ? 0xF02A1 : 0xE57F
                    color: pageModel.showRestartServer ? Theme.error : Theme.onSurfaceVariant
                }
                ToolTip.text: pageModel.showRestartServer ? Texts.server.restartServerButton : Texts.settings.settings
                ToolTip.visible: hovered
                onClicked: pageModel.showRestartServer ? pageModel.restartServerFlow() : pageModel.openSettingsPage()
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "drawer"
        edge: home.rightToLeft ? Qt.RightEdge : Qt.LeftEdge
        width: Math.min(home.width * 0.85, 304)
        height: home.height
        interactive: home.compact
        background: Rectangle {
            color: Theme.surfaceContainerLow
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 0
            Label {
                text: Texts.productName
                textFormat: Text.PlainText
                font: Theme.headlineSmall
                color: Theme.onSurface
                leftPadding: 16
                topPadding: 32
                bottomPadding: 16
            }
            Repeater {
                model: 5
                delegate: ColumnLayout {
                    required property int index
                    spacing: 0
                    Layout.fillWidth: true
                    HomeDivider {
                        visible: index === 3
                    }
                    HomeNavEntry {
                        objectName: "drawerEntry" + index
                        Layout.fillWidth: true
                        text: home.tabLabels[index]
                        iconName: home.tabIcons[index]
                        selectedIconName: home.tabIcons[index] + "-selected"
                        selected: pageModel.currentTab === index
                        onClicked: {
                            drawer.close();
                            if (index === 3)
                                pageModel.openSettingsPage();
                            else if (index === 4)
                                pageModel.openAboutPage();
                            else
                                pageModel.selectHomeTab(index);
                        }
                    }
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    Rectangle {
        id: bottomBar
        objectName: "bottomBar"
        visible: home.compact
        anchors.bottom: parent.bottom
        width: parent.width
        height: 80
        color: "transparent"
        RowLayout {
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: 3
                delegate: HomeBottomItem {
                    required property int index
                    objectName: "bottomItem" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: home.tabLabels[index]
                    iconName: home.tabIcons[index]
                    selectedIconName: home.tabIcons[index] + "-selected"
                    selected: (pageModel.currentTab > 2 ? 0 : pageModel.currentTab) === index
                    onClicked: pageModel.selectHomeTab(index)
                }
            }
        }
    }

    // ---- The five pages ----
    StackLayout {
        id: pages
        objectName: "homePages"
        currentIndex: pageModel.currentTab
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: home.compact ? appBar.height : 0
        anchors.bottomMargin: home.compact ? bottomBar.height : 0
        x: home.compact || home.rightToLeft ? 0 : sidePanel.width
        width: home.width - (home.compact ? 0 : sidePanel.width)

        WebcamTab {}
        // Made with the home page, unlike the tabs after it: with many records, making it takes longer than
        // a tab switch may.
        RecordsPage {
            gridView: pageModel.gridView
            tabShown: pageModel.currentTab === 1
            // The floating list/grid button hides while selecting.
            onSelectionModeChanged: pageModel.recordsSelectionMode = selectionMode
            Component.onDestruction: pageModel.recordsSelectionMode = false
        }
        HomeTabPage {
            shown: pageModel.currentTab === 2
            sourceComponent: Component {
                DevicesTab {}
            }
        }
        HomeTabPage {
            objectName: "settingsTab"
            shown: pageModel.currentTab === 3
            Component.onCompleted: setSource("qrc:/qt/qml/Lumivex/settings/SettingsPage.qml", {standalone: false})
        }
        HomeTabPage {
            objectName: "aboutTab"
            shown: pageModel.currentTab === 4
            Component.onCompleted: setSource("qrc:/qt/qml/Lumivex/about/AboutPage.qml", {standalone: false})
        }
    }

    // ---- The current tab's floating button ----
    RoundButton {
        id: fab
        objectName: "floatingButton"
        readonly property int tab: pageModel.currentTab
        visible: tab === 0 || tab === 2 || (tab === 1 && !pageModel.recordsSelectionMode)
        width: 56
        height: 56
        radius: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16 + Math.max(home.compact ? bottomBar.height : 0, home.snackBarHeight)
        x: home.rightToLeft ? 16 : home.width - width - 16
        background: Rectangle {
            radius: 16
            color: fab.hovered ? Qt.darker(Theme.primaryContainer, 1.05) : Theme.primaryContainer
            FocusOverlay {
                control: fab
                radius: parent.radius
                tint: Theme.onPrimaryContainer
            }
        }
        contentItem: IconGlyph {
            code: fab.tab === 0 ? 0xE683 : fab.tab === 2 ? 0xE047 : pageModel.gridView ? 0xE2B8 : 0xF7C4
            mirrored: fab.tab === 1 && pageModel.gridView
            color: Theme.onPrimaryContainer
        }
        ToolTip.text: fab.tab === 0 ? Texts.liveControls.quickOptions
                    : fab.tab === 2 ? Texts.devices.addDevice
                    : pageModel.gridView ? Texts.records.listView : Texts.records.gridView
        ToolTip.visible: hovered
        onClicked: {
            if (tab === 0)
                pageModel.openQuickOptions();
            else if (tab === 1)
                pageModel.toggleGridView();
            else
                pageModel.openAddDevice();
        }
    }
}
