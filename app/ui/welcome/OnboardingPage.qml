import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The welcome: a slogan, three feature cards one after another, the language picker and one button that
// leads from card to card and finally into the app. Under the welcome gate done() completes the welcome;
// pushed from the settings it closes the page with true.
FocusScope {
    id: root
    objectName: "onboardingPage"

    // Set by the navigator when the page is a route of its own (opened from the settings).
    property int routeId: 0
    property alias finishing: onboarding.finishing
    signal done()

    readonly property var layout: AppLayout.contentLayout(width)
    readonly property real cardWidth: layout.width * 0.88
    readonly property var barMetrics: AppLayout.bottomBarMetrics(titleLine.height)
    readonly property bool desktop: onboarding.desktop
    readonly property var features: [
        {icon: 0xF48C, title: Texts.session.watchLive, body: Texts.welcome.features.viewCard.welcomeViewWebcam},
        {icon: 0xF47D, title: Texts.welcome.features.pairCard.welcomePairTitle,
         body: Texts.welcome.features.pairCard.welcomePairText},
        {icon: 0xF488, title: Texts.welcome.features.mediaCard.welcomeMediaTitle,
         body: Texts.welcome.features.mediaCard.welcomeMediaText}
    ]

    OnboardingModel {
        id: onboarding
        onDone: {
            root.done();
            // Its own route: a pair request raised while the choice was stored stays for its answer.
            if (root.routeId > 0)
                Navigator.closeRoute(root.routeId, true);
        }
    }

    LanguageModel {
        id: languages
    }

    // Every language's own name in the picker needs all translations.
    Component.onCompleted: languages.loadAllLocales()

    function goToPage(target, scrollToEnd) {
        if (!onboarding.beginPageChange(target))
            return;
        pager.currentIndex = target;
        if (scrollToEnd && Math.abs(outer.contentY - (outer.contentHeight - outer.height)) >= 1
                && outer.contentHeight > outer.height) {
            scrollAnimation.to = outer.contentHeight - outer.height;
            scrollAnimation.restart();
        }
        pageChangeEnd.restart();
    }

    Timer {
        id: pageChangeEnd
        interval: 700
        onTriggered: onboarding.pageChangeEnded()
    }

    NumberAnimation {
        id: scrollAnimation
        target: outer
        property: "contentY"
        duration: 700
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0]
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }
    GradientFill {
        anchors.fill: parent
    }

    // The title size's line height, for the bottom bar's height.
    Label {
        id: titleLine
        visible: false
        text: "Ag"
        font.pixelSize: Theme.titleLarge.pixelSize
    }

    // The cards' height: the tallest of the three texts at the card's inner width.
    Repeater {
        id: measures
        model: root.features
        delegate: Item {
            required property var modelData
            readonly property real innerWidth: Math.max(0, Math.max(0, root.cardWidth - 12) - 48)
            readonly property real needed: Math.ceil(48 + 44 + 56 + 16 + title.implicitHeight + 12
                                                     + body.implicitHeight)
            visible: false
            Label {
                id: title
                width: parent.innerWidth
                text: modelData.title
                wrapMode: Text.Wrap
                font: Theme.boldHeadline
            }
            Label {
                id: body
                width: parent.innerWidth
                text: modelData.body
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                lineHeight: 1.45
            }
        }
    }
    readonly property real cardHeight: {
        let tallest = 0;
        for (let i = 0; i < measures.count; ++i)
            tallest = Math.max(tallest, measures.itemAt(i) ? measures.itemAt(i).needed : 0);
        return Math.ceil(tallest);
    }

    Flickable {
        id: outer
        objectName: "onboardingScroll"
        anchors.fill: parent
        contentHeight: topBar.height + content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds

        Item {
            id: topBar
            width: outer.width
            height: 56
            PageBackground {
                anchors.fill: parent
                gradientWidth: root.width
                gradientHeight: root.height
            }
            LanguagePicker {
                objectName: "onboardingLanguage"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.right: close.left
                anchors.verticalCenter: parent.verticalCenter
                height: 48
                selectedTag: languages.selectedTag
                onLanguageSelected: tag => onboarding.selectOnboardingLanguage(tag)
            }
            CloseIconButton {
                id: close
                objectName: "onboardingClose"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                enabled: !onboarding.finishing
                onClicked: onboarding.finishOnboarding()
            }
        }

        ColumnLayout {
            id: content
            y: topBar.height
            width: outer.width
            height: Math.max(implicitHeight, outer.height - topBar.height)
            spacing: 0

            Item { Layout.fillHeight: true }
            Label {
                objectName: "onboardingTitle"
                Layout.fillWidth: true
                Layout.leftMargin: root.layout.left + 24
                Layout.rightMargin: root.layout.right + 24
                Layout.bottomMargin: 8
                text: Texts.welcome.welcomeTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.displaySmall.family
                font.pixelSize: Theme.displaySmall.pixelSize
                font.weight: Font.Bold
                color: Theme.onSurface
            }
            Item { Layout.fillHeight: true }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: root.layout.left + 24
                Layout.rightMargin: root.layout.right + 24
                text: Texts.welcome.welcomeTagline
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyLarge
                lineHeight: 1.45
                color: Theme.onSurfaceVariant
            }
            Item { Layout.fillHeight: true }
            ListView {
                id: pager
                objectName: "onboardingPager"
                Layout.fillWidth: true
                Layout.preferredHeight: root.cardHeight
                orientation: ListView.Horizontal
                snapMode: ListView.SnapOneItem
                highlightRangeMode: ListView.StrictlyEnforceRange
                preferredHighlightBegin: (width - root.cardWidth) / 2
                preferredHighlightEnd: (width + root.cardWidth) / 2
                highlightMoveDuration: 700
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                model: root.features
                currentIndex: onboarding.currentPage
                onCurrentIndexChanged: onboarding.currentPage = currentIndex
                delegate: FeatureCard {
                    required property var modelData
                    width: root.cardWidth
                    height: root.cardHeight
                    iconCode: modelData.icon
                    title: modelData.title
                    body: modelData.body
                }
                // Over the cards the wheel changes card and never scrolls the page, also on the first and last
                // card. On the pager itself it comes before the page's scroll view and the pager's own
                // flicking, which would take it first.
                WheelHandler {
                    objectName: "cardsWheel"
                    enabled: root.desktop
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                    onWheel: event => root.wheelTurn(event, true)
                }
            }
            Item { Layout.fillHeight: true }
            Row {
                objectName: "pageDots"
                Layout.alignment: Qt.AlignHCenter
                Repeater {
                    model: onboarding.pageCount
                    delegate: Item {
                        required property int index
                        readonly property bool current: index === onboarding.currentPage
                        width: dot.width + 8
                        height: 8
                        Rectangle {
                            id: dot
                            x: 4
                            width: parent.current ? 24 : 8
                            height: 8
                            radius: 4
                            color: parent.current ? Theme.primary
                                                  : Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g,
                                                            Theme.onSurfaceVariant.b, 0.28)
                            Behavior on width { NumberAnimation { duration: 250 } }
                            Behavior on color { ColorAnimation { duration: 250 } }
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
            // The bottom bar never covers the column.
            Item {
                implicitHeight: root.barMetrics.height + root.barMetrics.bottomInset + 8
            }
        }
    }

    // Off the cards, a page that can scroll takes the wheel itself; one that cannot steps through the cards.
    WheelHandler {
        enabled: root.desktop
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: event => root.wheelTurn(event, false)
    }
    function wheelTurn(event, overCards) {
        if (!overCards && outer.contentHeight > outer.height) {
            event.accepted = false;
            return;
        }
        const target = onboarding.wheelTarget(-event.angleDelta.x, -event.angleDelta.y);
        if (target >= 0)
            root.goToPage(target, false);
        event.accepted = target >= 0 || overCards;
    }

    OnboardingActionBar {
        objectName: "onboardingActionBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        layout: root.layout
        metrics: root.barMetrics
        fadeColor: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, (Theme.dark ? 234 : 243) / 255)
        busy: onboarding.finishing
        label: onboarding.lastPage ? Texts.welcome.getStarted : Texts.common.next
        buttonEnabled: !(onboarding.lastPage && onboarding.finishing)
        onPressed: {
            if (onboarding.lastPage)
                onboarding.finishOnboarding();
            else
                root.goToPage(onboarding.currentPage + 1, true);
        }
    }
}
