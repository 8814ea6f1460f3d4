import QtQuick
import QtQuick.Controls.Material
import Lumivex

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: Texts.productName
    width: 960
    height: 640
    visible: false
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    Label {
        anchors.centerIn: parent
        text: Texts.productName
        textFormat: Text.PlainText
        color: Theme.onSurface
        font.pixelSize: 28
    }
}
