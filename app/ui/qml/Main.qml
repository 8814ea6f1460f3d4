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
    Material.theme: Material.System

    Label {
        anchors.centerIn: parent
        text: Texts.productName
        textFormat: Text.PlainText
        font.pixelSize: 28
    }
}
