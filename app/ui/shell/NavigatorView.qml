import QtQuick
import QtQuick.Controls.Material
import Lumivex

// Shows the navigator's routes over the home page, the newest on top: pages fill the window, dialogs sit
// centred and sheets at the bottom over a dismissible barrier.
Item {
    id: view

    Repeater {
        model: Navigator
        delegate: Item {
            id: route
            required property int index
            required property int routeId
            required property int kind
            required property url source
            required property var properties
            required property int transition
            readonly property bool isPage: kind === Navigator.Page
            readonly property bool isTop: index === Navigator.depth - 1

            parent: view
            anchors.fill: parent
            z: index
            objectName: "route" + routeId

            // Pages cover what is below; a dialog's or sheet's barrier dims it and closes the route.
            Rectangle {
                anchors.fill: parent
                color: route.isPage ? Theme.surface : Theme.scrim
                opacity: route.isPage ? 1 : 0.32
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onClicked: {
                    if (!route.isPage && route.isTop)
                        Navigator.maybePop();
                }
                onWheel: wheel => wheel.accepted = true
            }
            Loader {
                id: loader
                focus: true
                anchors.fill: route.kind === Navigator.Dialog ? undefined : parent
                anchors.centerIn: route.kind === Navigator.Dialog ? parent : undefined
                Component.onCompleted: setSource(route.source, route.properties)
                onLoaded: {
                    if (item.hasOwnProperty("routeId"))
                        item.routeId = route.routeId;
                    if (item.hasOwnProperty("popDisabled"))
                        Navigator.setPopDisabled(route.routeId, item.popDisabled);
                    item.forceActiveFocus();
                }
                onStatusChanged: {
                    // A route that cannot be built would otherwise sit on the stack as an empty barrier.
                    if (status === Loader.Error) {
                        const id = route.routeId;
                        Qt.callLater(() => Navigator.cancelRoute(id));
                    }
                }
            }
            Connections {
                target: loader.item
                ignoreUnknownSignals: true
                function onPopDisabledChanged() {
                    Navigator.setPopDisabled(route.routeId, loader.item.popDisabled);
                }
            }
            OpacityAnimator on opacity {
                from: 0
                to: 1
                duration: route.transition === Navigator.Fade ? 300 : 150
            }
        }
    }
}
