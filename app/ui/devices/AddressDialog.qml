import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Looks a device up by the address typed in ("IP[:port]") and pairs with it once it answers.
DialogLayout {
    id: root
    objectName: "addressDialog"

    property int routeId: -1

    title: Texts.manualAddress.lookUpIpAddress
    initialFocus: field

    AddressDialogModel {
        id: lookup
        routeId: root.routeId
    }

    Label {
        Layout.fillWidth: true
        text: Texts.portAndDiscovery.portOptionalHint(lookup.defaultPort)
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    TextField {
        id: field
        objectName: "addressField"
        Layout.fillWidth: true
        Layout.topMargin: 10
        placeholderText: Texts.manualAddress.addressHint
        enabled: !lookup.busy
        font: Theme.bodyLarge
        onAccepted: lookup.submit(text)
    }

    RowLayout {
        objectName: "addressFailed"
        visible: lookup.failed
        Layout.topMargin: 10
        spacing: 5
        IconGlyph {
            code: 0xF02A0
            size: 24
            color: Theme.error
        }
        Label {
            Layout.fillWidth: true
            text: Texts.connectionErrors.failedToConnect
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.error
        }
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: Navigator.pop()
        },
        Button {
            objectName: "submitButton"
            text: Texts.common.submit
            enabled: !lookup.busy
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.onPrimary
            // Drawn here: the style's filled background needs a shader effect that software rendering
            // leaves out.
            background: Rectangle {
                implicitWidth: 64
                implicitHeight: 40
                radius: height / 2
                color: lookup.busy ? Theme.withAlpha(Theme.onSurface, 0.12) : Theme.primary
            }
            onClicked: lookup.submit(field.text)
        }
    ]
}
