import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// "Nearby devices" with the scan button and the device type filter.
Item {
    id: header

    property bool scanning: false
    property var hiddenTypes: []
    property bool offerThisDevice: false
    signal scan
    signal toggleType(int type)

    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 4
        spacing: 0
        Label {
            text: Texts.devices.nearbyDevices
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        ScanButton {
            scanning: header.scanning
            onScan: header.scan()
        }
        DeviceTypeFilter {
            hiddenTypes: header.hiddenTypes
            offerThisDevice: header.offerThisDevice
            onToggleType: type => header.toggleType(type)
        }
    }
}
