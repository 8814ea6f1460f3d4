import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// "Automatic" and the 22 languages, each in its own language. A choice is stored and applied at once
// (every text switches), then the dialog closes without a value; on desktops a button saves the
// translation file of the current choice for editing.
DialogLayout {
    id: root

    limitWidth: false
    title: Texts.settings.languageDialog.language
    titleComponent: languages.canExport ? exportTitle : null

    // Set by the navigator: the choice closes this dialog, not whatever came over it meanwhile.
    property int routeId: 0

    LanguageModel {
        id: languages
        onChosen: Navigator.closeRoute(root.routeId)
    }

    Component.onCompleted: languages.loadAllLocales()

    Component {
        id: exportTitle
        RowLayout {
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: Texts.settings.languageDialog.language
                textFormat: Text.PlainText
                font: Theme.headlineSmall
                color: Theme.onSurface
            }
            ToolButton {
                objectName: "exportButton"
                contentItem: IconGlyph {
                    code: 0xF04F6
                }
                ToolTip.visible: hovered
                ToolTip.text: Texts.settings.languageDialog.editTranslation
                onClicked: languages.exportTranslation()
            }
        }
    }

    ButtonGroup {
        id: choices
    }

    RadioButton {
        objectName: "automatic"
        Layout.fillWidth: true
        ButtonGroup.group: choices
        text: Texts.settings.languageDialog.automatic
        checked: languages.selectedIndex < 0
        onClicked: {
            if (languages.selectedIndex >= 0)
                languages.chooseLanguage("")
        }
    }

    Repeater {
        model: languages
        delegate: RadioButton {
            required property int index
            required property string tag
            required property string name
            objectName: "language_" + tag
            Layout.fillWidth: true
            ButtonGroup.group: choices
            id: languageRow
            // Empty while the language's translations are not loaded.
            text: name
            // Each name at the start side, beside the button, also names in a right-to-left script: an
            // explicit left alignment turns right with the inherited layout mirroring.
            contentItem: Label {
                leftPadding: languageRow.mirrored ? 0 : languageRow.indicator.width + languageRow.spacing
                rightPadding: languageRow.mirrored ? languageRow.indicator.width + languageRow.spacing : 0
                text: languageRow.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                color: Theme.onSurface
            }
            checked: languages.selectedIndex === index
            onClicked: {
                if (languages.selectedIndex !== index)
                    languages.chooseLanguage(tag)
            }
        }
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: Navigator.closeRoute(root.routeId)
        }
    ]
}
