import QtQuick
import Lumivex

// This computer's own webcam.
LivePage {
    id: root
    objectName: "localWebcamPage"

    property var device

    model: LocalWebcamPageModel {
        objectName: "localWebcamPageModel"
        device: root.device
    }
}
