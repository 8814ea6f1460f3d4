import QtQuick
import QtQuick.Controls.Material
import Lumivex

// Shows the navigator's routes over the home page, the newest on top: pages fill the window, dialogs sit
// centred and sheets at the bottom over a dismissible barrier.
Item {
    id: view

    // The index of the top page route once it has come in (-1: none). What lies below it is hidden: it
    // cannot be seen, and would still be drawn on every frame and run its animations.
    property int coveredBelow: -1
    function updateCovered() {
        for (let i = routes.count - 1; i >= 0; --i) {
            const route = routes.itemAt(i);
            if (route && route.isPage && route.settled) {
                coveredBelow = i;
                return;
            }
        }
        coveredBelow = -1;
    }

    // The top route holds the keyboard; Enter activates the focused control.
    // What covers the first page without being a route (the onboarding); it holds the keyboard likewise.
    property Item coveringLayer: null

    KeyRouter {
        id: keys
        view: view
        cover: view.coveringLayer
    }

    Repeater {
        id: routes
        model: Navigator
        onItemAdded: view.updateCovered()
        onItemRemoved: (index, item) => {
            keys.routeClosed(item);
            Qt.callLater(view.updateCovered);
        }
        // A focus scope: it keeps the focus of its own controls while a route above it has the keyboard.
        delegate: FocusScope {
            id: route
            required property int index
            required property int routeId
            required property int kind
            required property url source
            required property var properties
            required property int transition
            readonly property bool isPage: kind === Navigator.Page
            readonly property bool isTop: index === Navigator.depth - 1
            property bool settled: false

            parent: view
            anchors.fill: parent
            z: index
            visible: index >= view.coveredBelow
            onIsPageChanged: view.updateCovered()
            objectName: "route" + routeId

            // Pages cover what is below; a dialog's or sheet's barrier dims it and closes the route.
            Rectangle {
                anchors.fill: parent
                color: route.isPage ? Theme.surface : Theme.scrim
                opacity: route.isPage ? 1 : 0.32
            }
            // It takes the hover too: a button under the route loses it, and its tooltip goes.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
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
                Component.onCompleted: {
                    // Before the route takes the focus: where it was is where it goes back to.
                    keys.routeOpened(route);
                    setSource(route.source, route.properties);
                }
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
            readonly property bool fromBottom: route.transition === Navigator.FromBottom
            // A page without a transition of its own slides in from the right edge (also in a right-to-left
            // layout); a live page rises from the bottom edge; dialogs, sheets and pair requests fade in.
            readonly property bool fromRight: route.isPage && route.transition === Navigator.Standard
            readonly property bool fades: !route.fromBottom && !route.fromRight
            readonly property int transitionDuration: route.fromRight ? 400
                                                    : route.transition === Navigator.Standard ? 150 : 300
            transform: Translate {
                id: slide
                objectName: "routeSlide"
            }
            NumberAnimation {
                target: slide
                property: "y"
                running: route.fromBottom
                from: view.height
                to: 0
                duration: route.transitionDuration
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: slide
                property: "x"
                running: route.fromRight
                from: view.width
                to: 0
                duration: route.transitionDuration
                easing.type: Easing.OutCubic
            }
            OpacityAnimator on opacity {
                from: route.fades ? 0 : 1
                to: 1
                duration: route.transitionDuration
                onFinished: {
                    route.settled = true;
                    view.updateCovered();
                }
            }
        }
    }
}
