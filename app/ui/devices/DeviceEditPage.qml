import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Edits a copy of one paired record: the name shown for it here, the four permissions this device grants
// it and whether it is hidden from the webcam tab's list. "OK" pops the edited record, anything else
// pops nothing.
DialogLayout {
    id: root
    objectName: "deviceEditPage"

    // A FavoriteDevice.
    property var record
    // What the open name field holds.
    property string typedName

    insetPadding: 16
    titleComponent: edit.editing ? nameField : nameText

    DeviceEditModel {
        id: edit
        record: root.record
    }

    Component {
        id: nameText
        RowLayout {
            spacing: 4
            Label {
                objectName: "deviceEditName"
                Layout.fillWidth: true
                text: edit.shownName
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.headlineSmall
                color: Theme.onSurface
            }
            ToolButton {
                objectName: "editNameButton"
                contentItem: IconGlyph {
                    code: 0xE21A
                }
                ToolTip.visible: hovered
                ToolTip.text: Texts.devices.editName
                onClicked: edit.startEditing()
            }
        }
    }

    Component {
        id: nameField
        RowLayout {
            spacing: 4
            TextField {
                id: field
                objectName: "deviceEditNameField"
                Layout.fillWidth: true
                font: Theme.bodyLarge
                onTextChanged: root.typedName = text
                Component.onCompleted: {
                    text = edit.name;
                    forceActiveFocus();
                }
                onAccepted: edit.commitName(text)
            }
            ToolButton {
                objectName: "doneNameButton"
                contentItem: IconGlyph {
                    code: 0xE159
                }
                ToolTip.visible: hovered
                ToolTip.text: Texts.common.done
                onClicked: edit.commitName(root.typedName)
            }
        }
    }

    Label {
        Layout.fillWidth: true
        text: Texts.permissions.permissions
        textFormat: Text.PlainText
        font: Theme.titleMedium
        color: Theme.onSurface
    }

    Repeater {
        model: [
            {key: "allowViewWebcam", title: Texts.session.livePreview, icon: "permission-view"},
            {key: "allowTakePhotos", title: Texts.permissions.takePhotos, icon: "permission-photo"},
            {key: "allowRecordVideo", title: Texts.permissions.recordVideo, icon: "permission-video"},
            {key: "allowSelectWebcam", title: Texts.permissions.switchWebcams, icon: "permission-switch"}
        ]
        delegate: IconCheckboxTile {
            required property var modelData
            objectName: "permission_" + modelData.key
            Layout.fillWidth: true
            title: edit.permissionsEditable ? modelData.title : modelData.title + " *"
            iconName: modelData.icon
            enabled: edit.permissionsEditable
            value: edit.permissionsEditable && edit[modelData.key]
            onToggledTo: value => edit[modelData.key] = value
        }
    }

    Label {
        objectName: "unavailableNote"
        visible: !edit.permissionsEditable
        Layout.fillWidth: true
        Layout.leftMargin: 16
        text: Texts.settings.unavailableOn(edit.platformName)
        textFormat: Text.PlainText
        font: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }

    MenuSeparator {
        Layout.fillWidth: true
    }

    ItemDelegate {
        objectName: "hideDeviceRow"
        Layout.fillWidth: true
        leftPadding: 16
        rightPadding: 0
        topPadding: 0
        bottomPadding: 0
        onClicked: edit.hideDevice = !edit.hideDevice
        contentItem: RowLayout {
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: Texts.devices.hideFromList
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
            FlatSwitch {
                objectName: "hideDeviceSwitch"
                checked: edit.hideDevice
                onToggled: edit.hideDevice = checked
            }
        }
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: Navigator.pop()
        },
        Button {
            objectName: "okButton"
            font.capitalization: Font.MixedCase
            text: Texts.common.ok
            Material.foreground: Theme.onPrimary
            background: Rectangle {
                implicitWidth: 64
                implicitHeight: 40
                radius: height / 2
                color: Theme.primary
            }
            onClicked: Navigator.pop(edit.save(root.typedName))
        }
    ]
}
