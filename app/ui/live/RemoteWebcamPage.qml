import QtQuick
import Lumivex

// The live view of a paired computer's webcam.
LivePage {
    id: root
    objectName: "remoteWebcamPage"

    // The paired record (FavoriteDevice) and the computer as the nearby list sees it now (Device).
    property var paired
    property var target

    model: RemoteWebcamPageModel {
        objectName: "remoteWebcamPageModel"
        paired: root.paired
        target: root.target
    }
}
