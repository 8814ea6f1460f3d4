import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Pairs with a nearby device that is not paired yet, of any type, or with one typed in by address.
DialogLayout {
    id: root
    objectName: "addDeviceDialog"

    property int routeId: -1

    limitWidth: false
    // A tall list: keep more room above and below, unless the window is short.
    verticalInsetPadding: windowHeight > 500 ? 80 : 24
    titleComponent: titleRow

    AddDeviceModel {
        id: add
        routeId: root.routeId
    }

    Component.onCompleted: Qt.callLater(add.startScan)

    Component {
        id: titleRow
        RowLayout {
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: Texts.devices.addDevice
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.headlineSmall
                color: Theme.onSurface
            }
            ScanButton {
                scanning: add.scanning
                onScan: add.rescanNearbyDevices()
            }
        }
    }

    Label {
        objectName: "noUnpairedDevices"
        visible: add.candidates.length === 0
        Layout.fillWidth: true
        Layout.topMargin: 14
        Layout.bottomMargin: 14
        horizontalAlignment: Text.AlignHCenter
        text: Texts.deviceList.noUnpairedDevices
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    Repeater {
        model: add.candidates
        delegate: ItemDelegate {
            required property var modelData
            objectName: "candidate-" + modelData.fingerprint
            Layout.fillWidth: true
            contentItem: RowLayout {
                spacing: 16
                IconGlyph {
                    name: modelData.iconName
                    color: Theme.onSurfaceVariant
                }
                Label {
                    Layout.fillWidth: true
                    text: modelData.alias
                    textFormat: Text.PlainText
                    // Start-aligned whatever script the name is in (mirrored in right-to-left).
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                }
            }
            onClicked: add.pairWith(modelData.fingerprint)
        }
    }

    MenuSeparator {
        Layout.fillWidth: true
    }

    ItemDelegate {
        objectName: "lookUpAddress"
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 16
            IconGlyph {
                code: 0xE567
                color: Theme.onSurfaceVariant
            }
            Label {
                Layout.fillWidth: true
                text: Texts.manualAddress.lookUpIpAddress
                elide: Text.ElideRight
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
        }
        onClicked: add.openAddressDialog()
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: Navigator.pop()
        }
    ]
}
