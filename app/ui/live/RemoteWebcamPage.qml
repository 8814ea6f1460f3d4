import QtQuick
import Lumivex

// A paired computer's webcam, watched and driven from here. Until the live view is laid out, the page
// holds only its model, so that the session starts, ends and closes the page as it will with its view.
Item {
    id: page
    objectName: "remoteWebcamPage"

    property var paired
    property var target
    property int routeId: -1
    readonly property RemoteWebcamPageModel model: pageModel

    RemoteWebcamPageModel {
        id: pageModel
        paired: page.paired
        target: page.target
        routeId: page.routeId
    }
}
