import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// "Port & Discovery": the server's port and the three ways of finding devices. The switches and fields
// change only this dialog's edits; OK (or Enter in a field) closes it with them and its opener stores them.
DialogLayout {
    id: root
    objectName: "discoverySettingsDialog"

    // Filled by the opener from the settings.
    property int port: 41291
    property string multicastGroup
    property string scanIpRange
    property bool multicastScan
    property bool mdnsScan
    property bool fullNetScan

    title: Texts.portAndDiscovery.portAndDiscovery
    insetPadding: 16

    DiscoverySettingsDialogModel {
        id: edits
        portText: String(root.port)
        groupText: root.multicastGroup
        rangeText: root.scanIpRange
        multicastScan: root.multicastScan
        mdnsScan: root.mdnsScan
        fullNetScan: root.fullNetScan
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        TextField {
            id: portField
            objectName: "portField"
            Layout.fillWidth: true
            text: edits.portText
            placeholderText: Texts.portAndDiscovery.portHint
            inputMethodHints: Qt.ImhDigitsOnly
            validator: RegularExpressionValidator {
                regularExpression: /[0-9]*/
            }
            font: Theme.bodyLarge
            Component.onCompleted: forceActiveFocus()
            onTextEdited: edits.portText = text
            onAccepted: edits.submit()
        }
        InfoTooltipIcon {
            text: Texts.portAndDiscovery.portExplanation
        }
    }

    Item {
        implicitHeight: 16
    }

    SettingsSwitchTile {
        objectName: "multicastSwitch"
        leftPadding: 0
        rightPadding: 0
        title: Texts.portAndDiscovery.multicastDiscovery
        value: edits.multicastScan
        onChanged: value => edits.multicastScan = value
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        TextField {
            objectName: "groupField"
            Layout.fillWidth: true
            enabled: edits.multicastScan
            text: edits.groupText
            placeholderText: Texts.portAndDiscovery.multicastAddressHint
            font: Theme.bodyLarge
            onTextEdited: edits.groupText = text
            onAccepted: edits.submit()
        }
        InfoTooltipIcon {
            text: Texts.portAndDiscovery.multicastExplanation
        }
    }

    Item {
        implicitHeight: 16
    }

    SettingsSwitchTile {
        objectName: "mdnsSwitch"
        leftPadding: 0
        rightPadding: 0
        title: Texts.portAndDiscovery.mdnsDiscovery
        subtitle: Texts.networkScan.networkScanExplanation
        value: edits.mdnsScan
        onChanged: value => edits.mdnsScan = value
    }

    Item {
        implicitHeight: 4
    }

    SettingsSwitchTile {
        objectName: "fullNetScanSwitch"
        leftPadding: 0
        rightPadding: 0
        title: Texts.networkScan.networkScan
        value: edits.fullNetScan
        onChanged: value => edits.fullNetScan = value
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        TextField {
            objectName: "rangeField"
            Layout.fillWidth: true
            enabled: edits.fullNetScan
            text: edits.rangeText
            placeholderText: Texts.networkScan.ipRangeHint
            font: Theme.bodyLarge
            onTextEdited: edits.rangeText = text
            onAccepted: edits.submit()
        }
        InfoTooltipIcon {
            text: Texts.networkScan.ipRangeExplanation
        }
    }

    Item {
        implicitHeight: 4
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
            objectName: "okButton"
            text: Texts.common.ok
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.onPrimary
            // Drawn here: the style's filled background needs a shader effect that software rendering
            // leaves out.
            background: Rectangle {
                implicitWidth: 64
                implicitHeight: 40
                radius: height / 2
                color: Theme.primary
            }
            onClicked: edits.submit()
        }
    ]
}
