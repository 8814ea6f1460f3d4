import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The app root: the window with the theme in effect, the welcome gate as the first page, the navigator's
// routes above it, the snack bar above all, and the app-wide shortcuts (the navigator's view routes the
// keys: Enter and the remote control's select key activate the focused control).
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: Texts.productName
    width: 960
    height: 640
    visible: false
    color: Theme.surface
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.foreground: Theme.onSurface
    font.family: Theme.fontFamily !== "" ? Theme.fontFamily : Qt.application.font.family

    Behavior on color {
        ColorAnimation {
            duration: 200
            easing.type: Easing.Linear
        }
    }

    // Everything mirrors in a right-to-left language.
    Item {
        anchors.fill: parent
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        WelcomeGate {
            id: gate
            anchors.fill: parent
            visible: navigatorView.coveredBelow < 0
            homePage.snackBarHeight: snackBar.visible ? snackBar.height : 0
        }
        NavigatorView {
            id: navigatorView
            anchors.fill: parent
            coveringLayer: gate.welcomeLayer
            z: 10
        }
        SnackBarHost {
            id: snackBar
            z: 20
        }
    }

    // Escape closes the top dialog, sheet or page; the first page stays.
    Shortcut {
        sequence: "Esc"
        context: Qt.ApplicationShortcut
        onActivated: Navigator.maybePop()
    }
    // Command-W closes the window as its close button does (macOS only).
    Shortcut {
        sequence: "Meta+W"
        enabled: ShellActions.closeShortcutEnabled
        context: Qt.ApplicationShortcut
        onActivated: ShellActions.closeWindowShortcut()
    }
}
