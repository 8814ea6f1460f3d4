import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A peer asks to pair: its icon, name and address, the permissions it would get, Approve and Decline.
// It comes over whatever the user was doing, so no button takes the focus: Enter or Space typed
// elsewhere cannot answer it.
Item {
    id: root
    objectName: "pairRequestPage"

    property PairRequestModel model: null
    property int routeId: 0
    // While the record is being stored the page stays.
    property bool popDisabled: model !== null && model.busy

    readonly property bool compact: height - 56 < 550
    readonly property real gap: compact ? 8 : 16

    Connections {
        target: root.model
        function onCloseRequested() {
            // Its own dialog (the permissions) goes with it.
            Navigator.closeRoute(root.routeId);
        }
    }

    PageBackground {
        anchors.fill: parent
    }

    // A transparent bar with the back control only.
    Item {
        id: topBar
        width: parent.width
        height: 56
        z: 1
        ToolButton {
            objectName: "pairRequestBack"
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.TabFocus
            enabled: !root.popDisabled
            contentItem: IconGlyph {
                name: "back"
                mirrored: true
            }
            onClicked: Navigator.maybePop()
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: topBar.height
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(16, (scroller.width - width) / 2)
            width: Math.max(0, Math.min(500, scroller.width - 32))
            height: Math.max(implicitHeight, scroller.height)
            spacing: 0

            Label {
                objectName: "pairRequestTitle"
                Layout.fillWidth: true
                text: Texts.pairing.pairWithThisDeviceQuestion
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: root.compact ? Theme.titleLarge : Theme.headlineSmall
                color: Theme.onSurface
            }
            Item {
                Layout.fillHeight: true
            }
            Item {
                implicitHeight: root.gap
            }
            IconGlyph {
                objectName: "pairRequestIcon"
                Layout.alignment: Qt.AlignHCenter
                name: root.model ? root.model.iconName : ""
                size: root.compact ? 80 : 140
            }
            Label {
                objectName: "pairRequestName"
                Layout.fillWidth: true
                text: root.model ? root.model.name : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.headlineSmall
                color: Theme.onSurface
            }
            Label {
                objectName: "pairRequestIp"
                Layout.fillWidth: true
                text: root.model ? root.model.ip : ""
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyMedium
                color: Theme.onSurface
            }
            Item {
                implicitHeight: root.gap
            }
            Item {
                Layout.fillHeight: true
            }
            Button {
                objectName: "permissionsButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                focusPolicy: Qt.TabFocus
                enabled: !root.popDisabled
                font.capitalization: Font.MixedCase
                icon.width: 0
                contentItem: RowLayout {
                    spacing: 8
                    IconGlyph {
                        code: 0xE57F
                        color: Theme.primary
                        size: 18
                    }
                    Label {
                        text: Texts.permissions.permissions
                        textFormat: Text.PlainText
                        font: Theme.labelLarge
                        color: Theme.primary
                    }
                }
                onClicked: root.model.editPermissions()
            }
            Item {
                implicitHeight: root.gap
            }
            AnswerButton {
                objectName: "approveButton"
                Layout.alignment: Qt.AlignHCenter
                compact: root.compact
                enabled: !root.popDisabled
                iconCode: 0xE156
                label: Texts.actions.approve
                fill: Theme.approveGreen
                onClicked: root.model.approve()
            }
            Item {
                implicitHeight: root.gap
            }
            AnswerButton {
                objectName: "declineButton"
                Layout.alignment: Qt.AlignHCenter
                compact: root.compact
                enabled: !root.popDisabled
                iconCode: 0xE16A
                label: Texts.actions.decline
                fill: Theme.declineRed
                onClicked: root.model.decline()
            }
            Item {
                implicitHeight: root.gap
            }
        }
    }
}
