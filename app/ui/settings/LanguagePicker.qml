import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// A drop-down of the 22 languages, each by its badge and its own name. It stores nothing: it shows
// selectedTag (empty: no explicit choice, the hint shows the language in effect) and reports a pick.
Item {
    id: root

    property string selectedTag
    signal languageSelected(string tag)

    // Room for the drop-down's padding and arrow, the badge and the gaps.
    readonly property real nameWidth: Math.max(0, width - 8 - 24 - 8 - 32 - 8 - 12)

    implicitWidth: combo.implicitWidth
    implicitHeight: combo.implicitHeight

    LanguageModel {
        id: languages
    }

    component LanguageRow: RowLayout {
        property string code
        property string name
        spacing: 8
        LanguageCodeBadge {
            code: parent.code
        }
        Label {
            Layout.maximumWidth: root.nameWidth
            text: parent.name
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            visible: root.nameWidth > 0
        }
    }

    ComboBox {
        id: combo
        objectName: "languagePicker"
        // As wide as the shown language needs, within the room the picker has.
        width: Math.min(implicitWidth, root.width)
        height: root.height
        model: languages
        textRole: "ownName"
        valueRole: "tag"
        flat: true
        font: Theme.titleLarge
        currentIndex: root.selectedTag.length > 0 ? indexOfValue(root.selectedTag) : -1

        popup.width: Math.max(combo.width, 280)

        ToolTip.visible: hovered && !popup.visible
        ToolTip.text: Texts.settings.languageDialog.language

        contentItem: Item {
            implicitWidth: shown.implicitWidth + 8
            implicitHeight: shown.implicitHeight
            LanguageRow {
                id: shown
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                // The chosen language, or the one in effect as the hint.
                readonly property bool chosen: combo.currentIndex >= 0
                code: chosen ? languages.codeOf(root.selectedTag) : languages.currentCode
                name: languages.revision, chosen ? languages.ownNameOf(root.selectedTag) : languages.currentOwnName
            }
        }

        delegate: ItemDelegate {
            required property int index
            required property string code
            required property string ownName
            objectName: "language" + index
            width: combo.popup.width
            highlighted: combo.highlightedIndex === index
            contentItem: LanguageRow {
                code: parent.code
                name: parent.ownName
            }
        }

        onActivated: index => {
            const tag = valueAt(index)
            if (tag)
                root.languageSelected(tag)
        }
    }
}
