import QtQuick
import QtQuick.Controls.Material
import Lumivex

// The navigator's first page: the home page, from the first frame on, and over it the onboarding until the
// user has finished the welcome once; it then fades out in 500 ms.
// The onboarding page (welcome/OnboardingPage.qml) emits done() when finished and has a bool `finishing`,
// which the gate resets when storing the completion failed (the page stays; the user can try again).
Item {
    id: gate
    objectName: "welcomeGate"
    clip: true
    property alias homePage: home
    // The onboarding while it covers the home page.
    readonly property Item welcomeLayer: welcome.visible ? welcome : null

    WelcomeGateModel {
        id: gateModel
    }

    HomePage {
        id: home
        anchors.fill: parent
    }

    // The welcome takes the pointer over its whole area: nothing of the home page beneath it is hovered,
    // pressed or scrolled.
    MouseArea {
        objectName: "welcomeBarrier"
        anchors.fill: parent
        visible: welcome.visible
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Loader {
        id: welcome
        objectName: "welcomeLayer"
        anchors.fill: parent
        active: gateModel.showWelcome || opacity > 0
        opacity: gateModel.showWelcome ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation {
                duration: 500
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
            }
        }
        Component.onCompleted: {
            if (gateModel.showWelcome)
                setSource("qrc:/qt/qml/Lumivex/welcome/OnboardingPage.qml");
        }
        Connections {
            target: welcome.item
            ignoreUnknownSignals: true
            function onDone() {
                if (!gateModel.completeWelcome() && welcome.item.hasOwnProperty("finishing"))
                    welcome.item.finishing = false;
            }
        }
    }
}
