import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// Three centred lines under the preview: a title, the details and a small subtitle.
ColumnLayout {
    id: card
    property string title: ""
    property string details: ""
    property string subtitle: ""

    spacing: 0

    Label {
        objectName: "liveCardTitle"
        Layout.fillWidth: true
        text: card.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignHCenter
        font: Theme.titleLarge
        color: Theme.onSurface
    }
    Item {
        implicitHeight: 4
    }
    Label {
        objectName: "liveCardDetails"
        Layout.fillWidth: true
        text: card.details
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: Theme.bodyMedium
        color: Theme.onSurface
    }
    Label {
        objectName: "liveCardSubtitle"
        Layout.fillWidth: true
        text: card.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }
}
