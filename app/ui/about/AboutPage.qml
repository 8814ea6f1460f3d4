import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// What the app is: icon, name, version, publisher, description, platforms and the licence, terms and
// privacy links. A tab of the home page, or (standalone) a pushed page with its own background and a
// back button.
Item {
    id: root

    property bool standalone: false

    AboutModel {
        id: about
    }

    Component.onCompleted: about.refresh()

    Rectangle {
        anchors.fill: parent
        visible: root.standalone
        color: Theme.surface
        GradientFill {
            anchors.fill: parent
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + column.y
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property var insets: root.standalone ? AppLayout.contentInsets(width, 16, 0, 8, 0)
                                                      : AppLayout.contentInsets(width, 0, 16, 0, 16)

        Item {
            id: topBar
            visible: root.standalone
            width: scroller.width
            height: root.standalone ? 56 : 0
            PageBackground {
                anchors.fill: parent
                gradientWidth: root.width
                gradientHeight: root.height
            }
            ToolButton {
                objectName: "aboutBack"
                anchors.verticalCenter: parent.verticalCenter
                contentItem: IconGlyph {
                    name: "back"
                }
                onClicked: Navigator.pop()
            }
        }

        ColumnLayout {
            id: column
            y: topBar.height + scroller.insets.top
            x: scroller.insets.left
            width: Math.max(0, scroller.width - scroller.insets.left - scroller.insets.right)
            spacing: 0

            AppIconImage {
                Layout.alignment: Qt.AlignHCenter
            }
            Item {
                implicitHeight: 16
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: Texts.productName
                textFormat: Text.PlainText
                font: Theme.headlineLarge
                color: Theme.onSurface
            }
            Item {
                implicitHeight: 16
            }
            Label {
                objectName: "versionLine"
                // Takes no height while the version is unknown.
                visible: about.version.length > 0
                Layout.alignment: Qt.AlignHCenter
                text: Texts.about.versionLabel(about.version)
                textFormat: Text.PlainText
                color: Theme.onSurface
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: about.publisherLine
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
            }
            Item {
                implicitHeight: 8
            }
            Button {
                objectName: "homepageButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                font.capitalization: Font.MixedCase
                text: about.homepageLabel
                onClicked: about.openHomepage()
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.about.aboutDescription
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                lineHeight: 1.45
                color: Theme.onSurfaceVariant
            }
            Label {
                objectName: "platformsLine"
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.bottomMargin: 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: about.appStorePlatform ? Texts.about.appStoreHint : Texts.about.supportedPlatforms
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                lineHeight: 1.45
                color: Theme.onSurfaceVariant
            }
            Flow {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.bottomMargin: 8 + scroller.insets.bottom
                spacing: 0
                // A wrapping row, centred.
                leftPadding: Math.max(0, (width - licenses.width - terms.width - privacy.width) / 2)
                Button {
                    id: licenses
                    objectName: "licensesButton"
                    flat: true
                    font.capitalization: Font.MixedCase
                    text: Texts.about.licenses
                    onClicked: Navigator.pushPage("about/LicensesPage.qml")
                }
                Button {
                    id: terms
                    flat: true
                    font.capitalization: Font.MixedCase
                    text: Texts.about.termsOfUse
                    onClicked: about.openTermsOfUse()
                }
                Button {
                    id: privacy
                    flat: true
                    font.capitalization: Font.MixedCase
                    text: Texts.about.privacyPolicy
                    onClicked: about.openPrivacyPolicy()
                }
            }
        }
    }
}
