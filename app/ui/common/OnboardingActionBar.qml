import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The onboarding's bottom button across the full width, over a fade into fadeColor that lets touches
// through to the page. `layout` is a content layout ({width, left, right}), `metrics` the bottom bar
// metrics ({height, bottomInset}); the button is disabled while buttonEnabled is false and shows a
// spinner while busy.
Item {
    id: bar
    property var layout: ({width: 0, left: 0, right: 0})
    property var metrics: ({height: 48, bottomInset: 16})
    property color fadeColor: Theme.surface
    property string label: ""
    property bool buttonEnabled: true
    property bool busy: false
    signal pressed()

    implicitHeight: button.height + 8 + metrics.bottomInset

    // The fade: solid over the lower half, clear at the top. It takes no input.
    Rectangle {
        anchors.fill: parent
        enabled: false
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.withAlpha(bar.fadeColor, 0) }
            GradientStop { position: 0.5; color: bar.fadeColor }
            GradientStop { position: 1; color: bar.fadeColor }
        }
    }

    Button {
        id: button
        objectName: "actionBarButton"
        x: bar.layout.left + 16
        y: 8
        width: Math.max(0, bar.width - bar.layout.left - bar.layout.right - 32)
        height: bar.metrics.height
        enabled: bar.buttonEnabled
        font.pixelSize: Theme.titleLarge.pixelSize
        onClicked: bar.pressed()
        background: Rectangle {
            radius: height / 2
            color: !button.enabled ? Theme.withAlpha(Theme.onSurface, 0.12)
                 : Theme.dark ? Theme.primaryContainer : Theme.primary
        }
        contentItem: Item {
            implicitHeight: text.implicitHeight
            Label {
                id: text
                anchors.centerIn: parent
                visible: !bar.busy
                text: bar.label
                textFormat: Text.PlainText
                font: button.font
                color: !button.enabled ? Theme.withAlpha(Theme.onSurface, 0.38)
                     : Theme.dark ? Theme.onPrimaryContainer : Theme.onPrimary
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: bar.busy
                running: bar.busy
                height: parent.height
                width: height
            }
        }
    }
    // The disabled colour lies over the surface colour, not over what scrolls behind.
    Rectangle {
        z: -1
        visible: !button.enabled
        x: button.x
        y: button.y
        width: button.width
        height: button.height
        radius: button.height / 2
        color: Theme.surface
    }
}
