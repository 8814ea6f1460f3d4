import QtQuick
import Lumivex

// The devices tab with no paired device.
EmptyState {
    objectName: "devicesTab"
    text: Texts.deviceList.noPairedDevices
    textColor: Theme.onSurfaceFaint
}
