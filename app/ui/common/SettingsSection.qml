import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// An outlined card of the settings page: its title and its rows one below the other.
Pane {
    id: section
    property string title: ""
    default property alias rows: rowsColumn.data

    Layout.fillWidth: true
    Layout.bottomMargin: 8
    padding: 0
    topPadding: 16
    bottomPadding: 16
    Material.elevation: 4
    background: Rectangle {
        color: Theme.surface
        radius: 16
        border.width: 1
        border.color: Theme.withAlpha(Theme.primary, Theme.dark ? 0.3 : 0.4)
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
        Label {
            text: section.title
            textFormat: Text.PlainText
            font: Theme.titleMedium
            color: Theme.onSurface
            leftPadding: 16
            rightPadding: 16
            Layout.fillWidth: true
        }
        Item {
            implicitHeight: 10
        }
        ColumnLayout {
            id: rowsColumn
            spacing: 0
            Layout.fillWidth: true
        }
    }
}
