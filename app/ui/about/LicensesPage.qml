import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The licences of the software built into the app.
Page {
    id: root

    AboutModel {
        id: about
    }

    header: ToolBar {
        Material.foreground: Theme.onSurface
        background: Rectangle {
            color: Theme.surface
        }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "licensesBack"
                contentItem: IconGlyph {
                    name: "back"
                }
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                text: Texts.about.licenses
                textFormat: Text.PlainText
                font: Theme.titleLarge
            }
        }
    }

    ListView {
        anchors.fill: parent
        header: Label {
            width: ListView.view.width
            padding: 16
            horizontalAlignment: Text.AlignHCenter
            text: Texts.productName + " " + about.version
            textFormat: Text.PlainText
            font: Theme.titleMedium
        }
        model: about.licenses
        delegate: Label {
            required property string modelData
            width: ListView.view.width
            leftPadding: 16
            rightPadding: 16
            topPadding: 6
            bottomPadding: 6
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurface
        }
    }
}
