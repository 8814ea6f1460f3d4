import QtQuick
import Lumivex

// This computer's own webcam. The live view lays out the model's view state; until it is here the page
// holds its model only.
Item {
    id: root
    objectName: "localWebcamPage"

    property var device
    property int routeId: -1
    property LocalWebcamPageModel model: LocalWebcamPageModel {
        objectName: "localWebcamPageModel"
        device: root.device
        routeId: root.routeId
    }
}
