import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: "Lumivex"
    width: 960
    height: 640
    visible: false
    Material.theme: Material.System

    Label {
        anchors.centerIn: parent
        text: "Lumivex"
        textFormat: Text.PlainText
        font.pixelSize: 28
    }
}
